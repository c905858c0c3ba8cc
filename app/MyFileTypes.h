#pragma once
// The document types the program registers at start-up; two of them filter the
// open-file dialogs of the file buttons.
#include <memory>

#include "platform/Files.h"

namespace MyFileTypes {

extern std::unique_ptr<FileType> pBinConfig;
extern std::unique_ptr<FileType> pText;
extern std::unique_ptr<FileType> pS19;
extern std::unique_ptr<FileType> pKTR;

void _Initialize();       // builds and registers the four types
FileType* BinConfig();    // the configuration file type, or nil before _Initialize
FileType* KTR();          // the firmware file type, or nil before _Initialize

}  // namespace MyFileTypes
