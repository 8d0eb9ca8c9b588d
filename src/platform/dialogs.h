// Native file and message dialogs, shown over a parent window. They answer
// through a callback on the main thread; nothing blocks while they are open.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace platform {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct FileDialogOptions {
    enum class Mode { OpenFile, OpenFolder, Save };
    Mode mode = Mode::OpenFile;
    std::string title;
    std::vector<FileFilter> filters;
    std::optional<std::string> default_path;
    bool multiple = false;
};

// The chosen paths; empty when the dialog was cancelled.
void show_file_dialog(GtkWindow* parent, const FileDialogOptions& options,
                      std::function<void(std::vector<std::string>)> done);

struct MessageDialogOptions {
    enum class Kind { Info, Warning, Error };
    enum class Buttons { Ok, OkCancel, YesNo };
    std::string title;
    std::string message;
    Kind kind = Kind::Info;
    Buttons buttons = Buttons::Ok;
};

// True when the user chose OK or Yes.
void show_message_dialog(GtkWindow* parent, const MessageDialogOptions& options,
                         std::function<void(bool)> done);

}  // namespace platform
