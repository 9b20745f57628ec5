// Whole files in and out, for fixtures that keep what they made on disk.
//
//   testfiles::write(folder + "/keys/root.pem", pem);   // the folders on the way are made
//   const std::string pem = testfiles::read(folder + "/keys/root.pem");
//
// Both raise std::runtime_error naming the file when it cannot be written or read.
#pragma once

#include <string>

namespace testfiles {

// Writes the bytes into the file (replacing it), making its folders first.
void write(const std::string& path, const std::string& bytes);
// Writes the bytes beside the file and renames them into place, so that a reader
// that waits for the file sees all of it or nothing.
void writeWhole(const std::string& path, const std::string& bytes);
std::string read(const std::string& path);

}  // namespace testfiles
