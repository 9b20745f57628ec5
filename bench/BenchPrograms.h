// What the benchmarks that run pdfhost as a program share: a writer of large
// generated PDF files that holds little of them in memory, and a runner of
// child programs that reports their wall-clock time, processor time and peak
// resident memory.
//
// Both throw std::runtime_error when a file cannot be written or a program
// does not exit with status 0 (its output then goes into the message).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

constexpr std::uint64_t MiB = 1024 * 1024;

// Writes a PDF object by object. Objects go into the file, or, with
// compressed(), into object streams of up to 100 objects each; finish()
// then writes a classic cross-reference table, or a cross-reference stream
// when the file has object streams (a table cannot point into them).
class PdfMaker {
public:
    explicit PdfMaker(const std::string& path);

    // The next object number.
    int reserve() { return ++count_; }
    // Objects so far, object streams included.
    int count() const { return count_; }

    void object(int id, const std::string& body);
    // An object kept in an object stream; it must not be a stream itself.
    void compressed(int id, const std::string& body);

    // A stream of `length` bytes produced by `fill` in pieces of at most a MiB.
    template <class Fill>
    void stream(int id, const std::string& dict, std::uint64_t length, Fill fill)
    {
        begin(id);
        write("<< " + dict + " /Length " + std::to_string(length) + " >>\nstream\n");
        std::string piece;
        for (std::uint64_t done = 0; done < length;) {
            piece.resize(static_cast<std::size_t>(length - done < MiB ? length - done : MiB));
            fill(piece);
            write(piece);
            done += piece.size();
        }
        write("\nendstream\nendobj\n");
    }

    void finish(int root);

private:
    struct Entry {
        int stream = 0;           // 0: in the file at `offset`
        std::uint64_t offset = 0; // or the index in the object stream
    };
    void begin(int id);
    void write(const std::string& bytes);
    void flushObjectStream();

    std::ofstream out_;
    std::uint64_t at_ = 0;
    int count_ = 0;
    std::vector<Entry> entries_;
    std::vector<std::pair<int, std::string>> pending_; // objects of the next object stream
};

// The numbers of a comma-separated list, empty items and zeros left out;
// throws std::invalid_argument with `tooLarge` for one above `max`.
std::vector<unsigned> splitNumbers(const std::string& text, unsigned long max, const std::string& tooLarge);

std::uint64_t fileSize(const std::string& path);
// Bytes as MiB with one decimal.
std::string mib(std::uint64_t bytes);

struct Run {
    double seconds = 0;     // wall clock
    double cpuSeconds = 0;  // user + system
    std::uint64_t peak = 0; // peak resident memory, bytes
    int status = 0;         // exit status
};

// Runs a program with stdin from /dev/null and its output into `log`, in the
// inherited environment with the `VAR=value` words of `environment` set on
// top (a later word overrides an earlier one). With `anyStatus`, a program
// that exits with another status than 0 is measured too (not one killed by a
// signal).
Run runProgram(const std::vector<std::string>& command, const std::vector<std::string>& environment,
               const std::string& log, bool anyStatus = false);

} // namespace bench
