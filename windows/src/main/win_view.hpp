/*
 * Each of the four Win32 classes holds nothing but a reference to a WindowSlot, so it stays valid
 * only while that slot lives and reads its handles afresh at each call. WindowContext owns one of
 * each together with the Controller they serve, and hands out the controller, view and dialogs for
 * the duration of one message's handling. Only WinView takes the slot mutably, since it records
 * meter layout and taskbar state there; the others only read the main window's handle.
 */
#pragma once
// The window logic's view, dialogs and source starts in their Win32 form.

#include <windows.h>

#include "controller/controller.hpp"
#include "controller/view.hpp"
#include "main/window_slot.hpp"

namespace kestrune::win {

// Control lookups go through slot_.control(), which yields null for a control the window lacks;
// every method tolerates that.
class WinView : public View {
public:
    explicit WinView(WindowSlot& slot) : slot_(slot) {}

    void set_text(Control control, const std::string& text) override;
    void set_enabled(Control control, bool enabled) override;
    void set_focus(Control control) override;
    bool is_checked(Control control) const override;
    void set_checked(Control control, bool checked) override;
    int quality_selection() const override;
    std::string output_text() const override;
    void list_clear() override;
    void list_append(const std::string& text) override;
    void list_replace(std::size_t index, const std::string& text) override;
    void list_select(std::size_t index) override;
    std::optional<std::size_t> list_selection() const override;
    void show_meters(const std::vector<MeterReading>& meters) override;
    void show_recording_on_taskbar(bool recording, std::optional<double> done,
                                   bool paused) override;
    void show_message(const std::string& text, const std::string& caption,
                      MessageIcon icon) override;
    bool ask_yes_no(const std::string& text, const std::string& caption) override;
    std::optional<std::size_t> ask_choice(const std::string& text, const std::string& caption,
                                          const std::vector<std::string>& choices,
                                          const std::string& decline) override;
    void post_close() override;
    std::string status_text() const override;

private:
    // Read at each call: a nested message loop may have replaced the slot's
    // handles in the meantime.
    WindowSlot& slot_;
};

class WinDialogs : public Dialogs {
public:
    // Reads only the slot's main window, the owner of each dialog.
    explicit WinDialogs(const WindowSlot& slot) : slot_(slot) {}
    std::optional<std::filesystem::path> save_as(const std::filesystem::path& suggested) override;
    std::optional<std::filesystem::path> open_wav() override;
    Result<std::optional<std::filesystem::path>> pick_folder() override;

private:
    const WindowSlot& slot_;
};

// The folder picker; errors name the reason and the failing HRESULT.
[[nodiscard]] Result<std::optional<std::filesystem::path>> pick_folder(HWND owner);

class WinSourceStarter : public SourceStarter {
public:
    // Passes the worker the main window, which receives the report message.
    explicit WinSourceStarter(const WindowSlot& slot) : slot_(slot) {}
    void start_worker(const SourceSpec& spec, std::uint64_t index,
                      std::shared_ptr<SampleBuffer> buffer, std::uint64_t recording) override;
    void post_report(std::unique_ptr<SourceStartReport> report) override;

private:
    const WindowSlot& slot_;
};

class WinRecordingArmer : public RecordingArmer {
public:
    // The launched arming posts its outcome to the slot's main window.
    explicit WinRecordingArmer(const WindowSlot& slot) : slot_(slot) {}
    void arm(const RecordOptions& options, std::uint64_t number,
             std::shared_ptr<std::atomic<bool>> cancel) override;

private:
    const WindowSlot& slot_;
};

// The view, dialogs and starter of this thread's window, with a controller
// over them; built per message, cheap.
class WindowContext {
public:
    // The slot must outlive the context: all five members keep references into it.
    explicit WindowContext(WindowSlot& slot);
    WindowContext(const WindowContext&) = delete;
    WindowContext& operator=(const WindowContext&) = delete;

    [[nodiscard]] Controller& controller() { return controller_; }
    [[nodiscard]] WinView& view() { return view_; }
    [[nodiscard]] WinDialogs& dialogs() { return dialogs_; }

private:
    WinView view_;
    WinDialogs dialogs_;
    WinSourceStarter starter_;
    WinRecordingArmer armer_;
    // Declared after the four members it is built over, which the constructor relies on.
    Controller controller_;
};

}  // namespace kestrune::win
