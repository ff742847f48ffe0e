/*
 * Whole-buffer and by-path helpers built only on the File interface and open_file. write_all and
 * read_exact loop over write_some and read_some until the span is used up, and treat a zero count
 * as failure. read_at loops the same way but treats the end of the file as a normal stop.
 * sync_file and read_small_file open the path themselves and pass on the first error of any step.
 */
#include "file.hpp"

namespace kestrune {

Result<void> write_all(File& file, std::span<const std::byte> data) {
    while (!data.empty()) {
        Result<std::size_t> n = file.write_some(data);
        if (!n)
            return std::unexpected(std::move(n.error()));
        // A zero count with no error means no progress; without this check the loop would spin
        // forever on a file that accepts nothing.
        if (*n == 0)
            return fail(ErrorKind::Other, "failed to write whole buffer");
        // Short writes move the window on: for 10 bytes where write_some takes 6, the remaining 4
        // go on the next pass.
        data = data.subspan(*n);
    }
    return {};
}

Result<void> sync_file(const std::filesystem::path& path) {
    Result<FilePtr> file = open_file(path, OpenMode::ExistingReadWrite);
    if (!file)
        return std::unexpected(std::move(file.error()));
    // When sync fails, close is skipped and the FilePtr's destructor closes best-effort.
    if (Result<void> r = (*file)->sync(); !r)
        return r;
    return (*file)->close();
}

Result<void> read_exact(File& file, std::span<std::byte> out) {
    while (!out.empty()) {
        Result<std::size_t> n = file.read_some(out);
        if (!n)
            return std::unexpected(std::move(n.error()));
        if (*n == 0)
            return fail(ErrorKind::Other, "failed to fill whole buffer");
        out = out.subspan(*n);
    }
    return {};
}

Result<std::size_t> read_at(File& file, std::uint64_t offset, std::span<std::byte> out) {
    if (Result<void> r = file.seek(offset); !r)
        return std::unexpected(std::move(r.error()));
    std::size_t got = 0;
    while (got < out.size()) {
        Result<std::size_t> n = file.read_some(out.subspan(got));
        if (!n)
            return std::unexpected(std::move(n.error()));
        // Unlike read_exact, the end of the file is not an error here: reading 100 bytes at offset
        // 950 of a 1000-byte file returns 50.
        if (*n == 0)
            break;
        got += *n;
    }
    return got;
}

Result<std::string> read_small_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    Result<FilePtr> file = open_file(path, OpenMode::ExistingRead);
    if (!file)
        return std::unexpected(std::move(file.error()));
    Result<std::uint64_t> length = (*file)->length();
    if (!length)
        return std::unexpected(std::move(length.error()));
    // The size is checked before the string is allocated, so an oversized file is refused without
    // reading any of it.
    if (*length > max_bytes)
        return fail(ErrorKind::InvalidData,
                    "the file is larger than " + std::to_string(max_bytes) + " bytes");
    // Exactly the length reported here is read; if the file is shorter by the time it is read,
    // read_exact fails.
    std::string text(static_cast<std::size_t>(*length), '\0');
    if (Result<void> r = read_exact(**file, std::as_writable_bytes(std::span(text))); !r)
        return std::unexpected(std::move(r.error()));
    return text;
}

}  // namespace kestrune
