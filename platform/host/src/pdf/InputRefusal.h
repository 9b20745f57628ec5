// The messages that refuse an input document: each names the file and the
// cause and, where there is one, the way out. A document to be signed or
// time-stamped that qpdf can mend (damaged) or open (encrypted) is refused with
// the qpdf command that writes a copy to use instead; a document to be read
// only (verified) gets no such advice, since the copy would no longer carry the
// signatures as they were made.
#pragma once

#include <string>

namespace hoststandin::pdf {

// What the refused document was opened for.
enum class InputUse { ToSign, ToRead };

// How qpdf mends a damaged file: by writing it anew (a cross-reference table
// rebuilt, objects found where they are), by rebuilding its page tree as well
// (a page that is not typed as one), or not at all (it cannot read the file).
enum class Mending { Rewrite, PageTree, None };

// "PATH: the file is damaged: CAUSE" and, to sign, the qpdf command that
// mends it. `cause` is what found the damage (a qpdf message, a check); one
// that begins "the file is " follows the path as it is.
std::string damagedInput(const std::string& path, const std::string& cause, InputUse use,
                         Mending mending = Mending::Rewrite);

// "PATH cannot be read as a PDF, even by repair: CAUSE": no way out.
std::string unreadableInput(const std::string& path, const std::string& cause);

// Whether a document opens without a password (encrypted for its owner
// only) or only with its user's password.
enum class Encryption { ForOwner, ForUser };

// "PATH is encrypted ..." and, to sign, the qpdf command that decrypts it.
std::string encryptedInput(const std::string& path, InputUse use, Encryption encryption = Encryption::ForOwner);

} // namespace hoststandin::pdf
