// A temporary data folder for one test: points "APPDATA" at a fresh empty
// directory for the object's lifetime, then restores the previous value (or
// unsets it) and deletes the directory with everything in it.
//
//   TempAppData appData;                      // APPDATA=/tmp/pades-appdata-XXXXXX
//   appData.dataDir();                        // "$APPDATA/Adobe/Quorvel/", as the module sees it
//   appData.writeFile("config.properties", "LPA_URL=x\n");  // relative to dataDir(), folders made
//
// Unsetting "APPDATA" for a test: TempAppData::Unset guard (restores on exit).
#pragma once

#include "support/common/TempFolder.h"

#include <optional>
#include <string>

class TempAppData {
public:
    TempAppData();
    ~TempAppData();
    TempAppData(const TempAppData&) = delete;
    TempAppData& operator=(const TempAppData&) = delete;

    // The directory "APPDATA" points at.
    const std::string& root() const { return folder_.path(); }
    // root() + "/Adobe/Quorvel/" (not created until something is written there).
    std::string dataDir() const;
    // Writes content to dataDir() + relative, creating the folders on the way.
    void writeFile(const std::string& relative, const std::string& content) const;
    // True when dataDir() + relative exists.
    bool exists(const std::string& relative) const;
    // The content of dataDir() + relative ("" when missing).
    std::string readFile(const std::string& relative) const;

    // Makes the data folder refuse writes, as the host's protected mode does:
    // the folder's permissions are dropped, or, for root (whom permissions do
    // not stop), "APPDATA" is pointed at /sys, where no folder may be made.
    // Answers false when neither works here (the test should then skip).
    bool makeUnwritable();

    // Unsets "APPDATA" for the guard's lifetime.
    class Unset {
    public:
        Unset();
        ~Unset();
        Unset(const Unset&) = delete;
        Unset& operator=(const Unset&) = delete;

    private:
        std::optional<std::string> saved_;
    };

private:
    TempFolder folder_;
    std::optional<std::string> saved_;
};
