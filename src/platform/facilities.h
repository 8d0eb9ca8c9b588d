// The shell operations the pages reach besides commands, each registered on
// the builder under its name ("store.get"). The shell itself provides
// "event.emit" and "app.version".
#pragma once

#include "platform/opener.h"
#include "platform/shell.h"

#include <functional>
#include <memory>

namespace platform {

// "opener.open_url" {url} (http, https, mailto, tel only) and
// "opener.reveal_item_in_dir" {path}.
void add_opener_facility(ShellBuilder& builder, std::shared_ptr<Opener> opener);
// "clipboard.write_text" {text}.
void add_clipboard_facility(ShellBuilder& builder);
// "store.load", "store.get", "store.set", "store.has", "store.save", each with
// {path} naming the store file: only the application's "settings.json", the
// same store the back end uses.
void add_store_facility(ShellBuilder& builder);
// "dialog.open" {title, filters, defaultPath, multiple, directory},
// "dialog.save" {title, filters, defaultPath}, "dialog.message" {title,
// message, kind, buttons}.
void add_dialog_facility(ShellBuilder& builder);
// "autostart.is_enabled": whether the program starts with the desktop
// session, as `is_enabled` tells (the query only; the program's own command
// changes it).
void add_autostart_facility(ShellBuilder& builder, std::function<core::Result<bool>()> is_enabled);

}  // namespace platform
