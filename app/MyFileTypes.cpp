/*
 * Creates the four file types at start-up and keeps them in module-level pointers, which stay nil
 * until _Initialize runs; only BinConfig and KTR have accessors here.
 */
#include "app/MyFileTypes.h"

namespace MyFileTypes {

std::unique_ptr<FileType> pBinConfig;
std::unique_ptr<FileType> pText;
std::unique_ptr<FileType> pS19;
std::unique_ptr<FileType> pKTR;

static void Build(std::unique_ptr<FileType>& variable, const char* name, const char* extensions, const char* macType) {
  variable = std::make_unique<FileType>();
  variable->Name(name);
  variable->Extensions(extensions);
  variable->MacType(macType);
  variable->MacCreator("");
  // The returned name is discarded, and converting the type a second time does not register it
  // again.
  static_cast<void>(static_cast<String>(*variable));  // registers the type
}

void _Initialize() {
  Build(pBinConfig, "BinConfig", "bin", "BINC");
  // Extensions are separated by semicolons, and a leading dot is dropped when patterns are built,
  // so "bin" and ".s19" both work.
  Build(pText, "text/plain", ".asc;.ascii;.bas;.c;.class;.cp;.cpp;.h;.hp;.hpp;.i3;.java;.m2;.m3;.mak;.text;.txt", "TEXT");
  Build(pS19, "S19", ".s19", "S19T");
  Build(pKTR, "KTR", ".ktr", "KTRE");
}

FileType* BinConfig() { return pBinConfig.get(); }
FileType* KTR() { return pKTR.get(); }

}  // namespace MyFileTypes
