/*
 * Shows the open-file dialog and the message box, or hands each one to its hook when a hook is
 * set, so tests can answer them without a window.
 */
#include "platform/Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

#include "platform/QtText.h"

namespace {
platform::OpenFileHook openFileHook;
std::function<void(const String&)> msgBoxHook;
}  // namespace

std::shared_ptr<FolderItem> GetOpenFolderItem(const String& fileTypeName) {
  std::vector<String> patterns;
  // An unregistered type name gives no patterns, and the dialog then shows no filter.
  if (const FileType* type = platform::RegisteredFileType(fileTypeName)) patterns = type->Patterns();
  if (openFileHook) {
    auto chosen = openFileHook(fileTypeName, patterns);
    // The hook's path is wrapped just as a file chosen in the dialog would be; an empty optional
    // means a cancel.
    return chosen ? std::make_shared<FolderItem>(*chosen) : nullptr;
  }
  QStringList globs;
  for (const auto& p : patterns) globs << platform::FromBytes(p);
  // Example: type "KTR" with pattern *.ktr gives the filter "KTR (*.ktr)".
  const QString filter =
      globs.isEmpty() ? QString() : platform::FromBytes(fileTypeName) + QLatin1String(" (") + globs.join(QLatin1Char(' ')) + QLatin1Char(')');
  const QString path = QFileDialog::getOpenFileName(nullptr, QString(), QString(), filter);
  if (path.isEmpty()) return nullptr;
  // An empty path is a cancelled dialog; a chosen path comes back in the local 8-bit encoding.
  return std::make_shared<FolderItem>(path.toLocal8Bit().toStdString());
}

void MsgBox(const String& text) {
  if (msgBoxHook) {
    msgBoxHook(text);
    return;
  }
  // exec blocks until the user dismisses the box.
  QMessageBox box(QMessageBox::NoIcon, QString(), platform::ForDisplay(text), QMessageBox::Ok);
  box.exec();
}

void platform::SetOpenFileHook(OpenFileHook hook) { openFileHook = std::move(hook); }
void platform::SetMsgBoxHook(std::function<void(const String&)> hook) { msgBoxHook = std::move(hook); }
