// A fresh folder under the system's temporary folder for one test, removed with
// everything in it when the object goes (permissions that a test dropped are
// given back first, so nothing is left behind).
//
//   TempFolder folder;                 // /tmp/pades-test-XXXXXX
//   folder.file("out.pdf");            // folder.path() + "/out.pdf"
#pragma once

#include <string>

class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "pades-test-");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
