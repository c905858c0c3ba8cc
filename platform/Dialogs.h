#pragma once
// The open-file dialog and the message box, each with a seam that tests and the
// driver replace.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Files.h"

// The open-file dialog limited to the registered file type of that name; nil when cancelled.
std::shared_ptr<FolderItem> GetOpenFolderItem(const String& fileTypeName);

// Shows a text and returns once it is dismissed.
void MsgBox(const String& text);

namespace platform {
// Answers the open-file dialog: the chosen path, or nothing for a cancel.
using OpenFileHook = std::function<std::optional<String>(const String& typeName, const std::vector<String>& patterns)>;
void SetOpenFileHook(OpenFileHook hook);
void SetMsgBoxHook(std::function<void(const String& text)> hook);
}  // namespace platform
