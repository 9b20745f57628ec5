#include "pdf/InputRefusal.h"

namespace hoststandin::pdf {
namespace {

// The path as one word of a shell command: as it is when it is plain, else
// in single quotes.
std::string shellWord(const std::string& path)
{
    bool plain = !path.empty();
    for (char c : path) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == ':' ||
                          c == '@' || c == '%' || c == '=';
        plain = plain && safe;
    }
    if (plain)
        return path;
    std::string word = "'";
    for (char c : path)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// The name of the copy that qpdf writes: "dir/name-repaired.pdf" beside "dir/name.pdf".
std::string copyName(const std::string& path, const char* what)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (extension ? path.substr(0, dot) : path) + "-" + what + ".pdf";
}

// qpdf writes the whole file anew, which a signature already in it does not survive.
const char* const rewriteCaveat = " (qpdf rewrites the whole file: a signature already in it would no longer verify)";

} // namespace

std::string damagedInput(const std::string& path, const std::string& cause, InputUse use, Mending mending)
{
    // A cause that says already what the file is ("the file is damaged or
    // truncated: ...") is kept as it is.
    const bool saysDamaged = cause.rfind("the file is ", 0) == 0;
    std::string message = path + (saysDamaged ? ": " : ": the file is damaged: ") + cause;
    if (use == InputUse::ToSign && mending != Mending::None) {
        // qpdf mends a page tree only where it selects pages: "--pages ." takes
        // every page of the file, found as a reader finds them.
        message += "; repair it with qpdf and use the repaired copy: qpdf " + shellWord(path) +
                   (mending == Mending::PageTree ? " --pages . -- " : " ") + shellWord(copyName(path, "repaired")) +
                   rewriteCaveat;
    }
    return message;
}

std::string unreadableInput(const std::string& path, const std::string& cause)
{
    return path + " cannot be read as a PDF, even by repair: " + cause;
}

std::string encryptedInput(const std::string& path, InputUse use, Encryption encryption)
{
    const bool forUser = encryption == Encryption::ForUser;
    std::string message = path + (forUser ? " is encrypted for its user: it opens only with a password, and "
                                            "encrypted documents are not supported"
                                          : " is encrypted; encrypted documents are not supported");
    if (use == InputUse::ToSign) {
        const std::string copy = copyName(path, "decrypted");
        message += std::string("; decrypt it first and use the decrypted copy: qpdf --decrypt ") +
                   (forUser ? "--password=PASSWORD " : "") + shellWord(path) + " " + shellWord(copy) +
                   (forUser ? "" : " (add --password=PASSWORD if it has one)") + rewriteCaveat;
    }
    return message;
}

} // namespace hoststandin::pdf
