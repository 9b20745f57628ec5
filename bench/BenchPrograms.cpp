/*
 * Implements PdfMaker and the helpers that run programs and report on them. PdfMaker writes
 * straight to the file through write(), which keeps at_ equal to the bytes written so far. begin()
 * records that offset for each object. compressed() queues objects that flushObjectStream() packs
 * into object streams, and finish() must come last: it flushes the queue and builds the
 * cross-reference section from entries_. runProgram spawns a child with posix_spawnp, waits for it
 * with wait4 and turns its resource usage into a Run.
 */
#include "BenchPrograms.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace bench {
namespace {

// Caps how many objects compressed() queues before a flush, so each object stream holds at most
// this many and the index kept in an Entry fits the 2-byte field of a type 2 row.
constexpr std::size_t objectsPerStream = 100;

// Appends the low `width` bytes of `value`, most significant first; 0x0102 with width 3 gives 00
// 01 02, and higher bytes that do not fit are dropped.
void putBigEndian(std::string& out, std::uint64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

} // namespace

PdfMaker::PdfMaker(const std::string& path) : out_(path, std::ios::binary)
{
    if (!out_)
        throw std::runtime_error("cannot create " + path);
    // The second line is a comment of non-ASCII bytes, which readers take as a sign that the file
    // holds binary data.
    write("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
}

void PdfMaker::object(int id, const std::string& body)
{
    begin(id);
    write(body);
    write("\nendobj\n");
}

void PdfMaker::compressed(int id, const std::string& body)
{
    // The body stays in memory until the stream is written; the 100th queued object triggers the
    // flush at once.
    pending_.emplace_back(id, body);
    if (pending_.size() == objectsPerStream)
        flushObjectStream();
}

void PdfMaker::flushObjectStream()
{
    // With nothing queued, no empty object stream is written, so finish() can call this
    // unconditionally.
    if (pending_.empty())
        return;
    // The container's number is taken only now, so it is higher than the numbers of the objects it
    // holds.
    const int id = reserve();
    std::string header, bodies;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        const auto& [number, body] = pending_[i];
        // Pairs each number with its body's offset counted from /First; objects 8 and 9 with a
        // 5-byte first body give "8 0 9 6 ", since every body is followed by a newline.
        header += std::to_string(number) + " " + std::to_string(bodies.size()) + " ";
        bodies += body + "\n";
        if (entries_.size() <= static_cast<std::size_t>(number))
            entries_.resize(static_cast<std::size_t>(number) + 1);
        // Stores the container and the object's index in it (in `offset`), which finish() writes
        // as a type 2 row.
        entries_[static_cast<std::size_t>(number)] = {id, i};
    }
    const std::string data = header + bodies;
    const std::string dict = "/Type /ObjStm /N " + std::to_string(pending_.size()) + " /First " +
                             std::to_string(header.size());
    pending_.clear();
    // The lambda replaces the first requested piece with all of the data, so the loop in stream()
    // ends after one round.
    stream(id, dict, data.size(), [&data](std::string& piece) { piece = data; });
}

void PdfMaker::finish(int root)
{
    // Decided before the flush, so queued objects count too: a table has no row type for an object
    // inside a stream.
    const bool withStreams = !pending_.empty() ||
                             std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.stream != 0; });
    flushObjectStream();
    // startxref names this offset; in the stream case the stream object also begins here, as
    // nothing is written in between.
    const std::uint64_t xref = at_;
    if (!withStreams) {
        // Ids 1 to count_ are listed in order, so every reserved number should have been written
        // with object() or stream() before finish().
        write("xref\n0 " + std::to_string(count_ + 1) + "\n0000000000 65535 f\r\n");
        char line[32];
        for (int id = 1; id <= count_; ++id) {
            std::snprintf(line, sizeof line, "%010llu 00000 n\r\n",
                          static_cast<unsigned long long>(entries_.at(static_cast<std::size_t>(id)).offset));
            write(line);
        }
        write("trailer\n<< /Size " + std::to_string(count_ + 1) + " /Root " + std::to_string(root) +
              " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    } else {
        // The cross-reference stream lists itself.
        const int self = reserve();
        // Extends entries_ to cover the number just reserved, then gives that stream a file
        // offset, so it lists itself.
        entries_.resize(static_cast<std::size_t>(count_) + 1);
        entries_[static_cast<std::size_t>(self)] = {0, xref};
        // Picks the smallest width that holds both the largest offset and the largest stream
        // number; xref 70000 needs 3 bytes, since 70000 >> 16 is 1 and 70000 >> 24 is 0.
        int width = 1;
        while (width < 8 && (std::max<std::uint64_t>(xref, static_cast<std::uint64_t>(count_)) >> (8 * width)) != 0)
            ++width;
        std::string rows;
        // Row 0 is the head of the free list: type 0, next free 0, generation 65535, as on the
        // table's first line.
        putBigEndian(rows, 0, 1);
        putBigEndian(rows, 0, width);
        putBigEndian(rows, 65535, 2);
        for (int id = 1; id <= count_; ++id) {
            const Entry& e = entries_.at(static_cast<std::size_t>(id));
            // Type 1 rows give a file offset and generation 0; type 2 rows give the containing
            // stream's number and the index within it.
            putBigEndian(rows, e.stream == 0 ? 1 : 2, 1);
            putBigEndian(rows, e.stream == 0 ? e.offset : static_cast<std::uint64_t>(e.stream), width);
            putBigEndian(rows, e.stream == 0 ? 0 : e.offset, 2);
        }
        stream(self,
               "/Type /XRef /Size " + std::to_string(count_ + 1) + " /W [1 " + std::to_string(width) +
                   " 2] /Root " + std::to_string(root) + " 0 R",
               rows.size(), [&rows](std::string& piece) { piece = rows; });
        write("startxref\n" + std::to_string(xref) + "\n%%EOF\n");
    }
    // Closing flushes the buffered bytes; the failure state is sticky, so this check also covers
    // every earlier write.
    out_.close();
    if (!out_)
        throw std::runtime_error("cannot write the document");
}

void PdfMaker::begin(int id)
{
    // Ids may arrive in any order, so entries_ grows to fit each one, and any gaps keep default
    // entries until their objects are written.
    if (entries_.size() <= static_cast<std::size_t>(id))
        entries_.resize(static_cast<std::size_t>(id) + 1);
    entries_[static_cast<std::size_t>(id)] = {0, at_};
    write(std::to_string(id) + " 0 obj\n");
}

void PdfMaker::write(const std::string& bytes)
{
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // at_ mirrors the file position, so begin() and finish() get their offsets without querying
    // the stream.
    at_ += bytes.size();
}

std::vector<unsigned> splitNumbers(const std::string& text, unsigned long max, const std::string& tooLarge)
{
    std::vector<unsigned> numbers;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        if (item.empty())
            continue;
        // std::stoul throws std::invalid_argument for an item that does not start with a number;
        // "10,,0,5" gives {10, 5}.
        const unsigned long value = std::stoul(item);
        if (value > max)
            throw std::invalid_argument(tooLarge);
        if (value > 0)
            numbers.push_back(static_cast<unsigned>(value));
    }
    return numbers;
}

std::uint64_t fileSize(const std::string& path)
{
    struct stat st {};
    // A path that cannot be stat'ed reports 0, the same as an empty file.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::string mib(std::uint64_t bytes)
{
    char text[32];
    // For example, 1572864 bytes give "1.5".
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / MiB);
    return text;
}

Run runProgram(const std::vector<std::string>& command, const std::vector<std::string>& environment,
               const std::string& log, bool anyStatus)
{
    std::vector<char*> argv;
    for (const auto& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    // The inherited environment, less the variables that `environment` sets
    // (a later entry overrides an earlier one, e.g. APPDATA from --env).
    std::vector<std::string> envStrings;
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    // True when an entry of `environment` at index `from` or later sets the same name. With
    // APPDATA=a then APPDATA=b, both the inherited APPDATA and APPDATA=a drop out, and only
    // APPDATA=b reaches the child.
    auto overridden = [&](const std::string& entry, std::size_t from) {
        for (std::size_t i = from; i < environment.size(); ++i)
            if (nameOf(environment[i]) == nameOf(entry))
                return true;
        return false;
    };
    for (char** e = environ; *e != nullptr; ++e)
        if (!overridden(*e, 0))
            envStrings.emplace_back(*e);
    for (std::size_t i = 0; i < environment.size(); ++i)
        if (!overridden(environment[i], i + 1))
            envStrings.push_back(environment[i]);
    // These pointers point into envStrings, which must stay unchanged until posix_spawnp has run.
    std::vector<char*> envp;
    for (auto& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // stderr becomes a copy of the log descriptor, so both streams land in the one log, which each
    // run truncates.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The wall-clock time includes starting the program, not only its run.
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + command[0] + ": " + std::strerror(spawned));
    int status = 0;
    struct rusage usage {};
    // The wait is retried when a signal interrupts it; wait4 also collects the child's resource
    // usage, which cpuSeconds and peak come from.
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            throw std::runtime_error("cannot wait for " + command[0]);
    }
    auto end = std::chrono::steady_clock::now();
    // A child ended by a signal always throws, even with anyStatus; the message carries the raw
    // wait status and the whole log.
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && !anyStatus)) {
        std::ifstream in(log);
        std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string line;
        for (const auto& word : command)
            line += word + " ";
        throw std::runtime_error(line + "failed (status " + std::to_string(status) + "):\n" + output);
    }
    Run run;
    run.seconds = std::chrono::duration<double>(end - start).count();
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // ru_maxrss is taken as kilobytes, as Linux reports it.
    run.peak = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    run.status = WEXITSTATUS(status);
    return run;
}

} // namespace bench
