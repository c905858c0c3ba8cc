#pragma once
// The exceptions of the framework layer. Program code does not catch them; the
// start-up routine reports what leaves the event loop, a thread what leaves its run.
#include <stdexcept>
#include <string>

class RuntimeException : public std::runtime_error {
 public:
  explicit RuntimeException(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// A nil object where one was needed: a missing member, a nil file.
class NilObjectException : public RuntimeException {
 public:
  explicit NilObjectException(const std::string& message = "Nil object") : RuntimeException(message) {}
};

// A file that cannot be opened or read.
class IOException : public RuntimeException {
 public:
  explicit IOException(const std::string& message) : RuntimeException(message) {}
};

// An index outside a block or a list.
class OutOfBoundsException : public RuntimeException {
 public:
  explicit OutOfBoundsException(const std::string& message) : RuntimeException(message) {}
};
