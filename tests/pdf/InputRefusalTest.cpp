// The refusals of an input document: the file, the cause and the qpdf command
// of the way out, quoted so that it can be pasted into a shell as it is.
#include "pdf/InputRefusal.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using hoststandin::pdf::damagedInput;
using hoststandin::pdf::Encryption;
using hoststandin::pdf::encryptedInput;
using hoststandin::pdf::InputUse;
using hoststandin::pdf::Mending;

// The message is produced by damagedInput or encryptedInput when the value list is built, so the
// test only compares two finished strings.
struct RefusalCase {
    const char* name;
    std::string message;
    std::string expected;
};

// Prints the case's name, not its long strings, in gtest output.
void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class InputRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(InputRefusals, NameTheFileTheCauseAndTheWayOut)
{
    // The comparison is exact, so any change of wording in the builders must be made here too.
    EXPECT_EQ(GetParam().message, GetParam().expected);
}

// Only messages that tell a qpdf command end with this caveat: ToRead uses and Mending::None end
// without it.
const std::string caveat = " (qpdf rewrites the whole file: a signature already in it would no longer verify)";

INSTANTIATE_TEST_SUITE_P(
    Cases, InputRefusals,
    ::testing::Values(
        RefusalCase{"Damaged", damagedInput("in.pdf", "xref not found", InputUse::ToSign),
                    "in.pdf: the file is damaged: xref not found; repair it with qpdf and use the repaired copy: "
                    "qpdf in.pdf in-repaired.pdf" + caveat},
        RefusalCase{"CauseThatSaysItself",
                    damagedInput("a/in.PDF", "the file is damaged or truncated: it does not end with %%EOF",
                                 InputUse::ToSign, Mending::None),
                    "a/in.PDF: the file is damaged or truncated: it does not end with %%EOF"},
        RefusalCase{"PageTree", damagedInput("in.pdf", "no page", InputUse::ToSign, Mending::PageTree),
                    "in.pdf: the file is damaged: no page; repair it with qpdf and use the repaired copy: "
                    "qpdf in.pdf --pages . -- in-repaired.pdf" + caveat},
        RefusalCase{"ToReadOnly", damagedInput("in.pdf", "xref not found", InputUse::ToRead),
                    "in.pdf: the file is damaged: xref not found"},
        RefusalCase{"BlanksAndQuotes", damagedInput("my docs/it's.pdf", "x", InputUse::ToSign),
                    "my docs/it's.pdf: the file is damaged: x; repair it with qpdf and use the repaired copy: "
                    "qpdf 'my docs/it'\\''s.pdf' 'my docs/it'\\''s-repaired.pdf'" + caveat},
        RefusalCase{"NoExtensionBesideADottedFolder", damagedInput("v1.2/scan", "x", InputUse::ToSign),
                    "v1.2/scan: the file is damaged: x; repair it with qpdf and use the repaired copy: "
                    "qpdf v1.2/scan v1.2/scan-repaired.pdf" + caveat},
        RefusalCase{"EncryptedToSign", encryptedInput("in.pdf", InputUse::ToSign),
                    "in.pdf is encrypted; encrypted documents are not supported; decrypt it first and use the "
                    "decrypted copy: qpdf --decrypt in.pdf in-decrypted.pdf (add --password=PASSWORD if it has one)" +
                        caveat},
        RefusalCase{"EncryptedToRead", encryptedInput("in.pdf", InputUse::ToRead),
                    "in.pdf is encrypted; encrypted documents are not supported"},
        RefusalCase{"EncryptedForItsUserToSign", encryptedInput("in.pdf", InputUse::ToSign, Encryption::ForUser),
                    "in.pdf is encrypted for its user: it opens only with a password, and encrypted documents are "
                    "not supported; decrypt it first and use the decrypted copy: qpdf --decrypt --password=PASSWORD "
                    "in.pdf in-decrypted.pdf" + caveat},
        RefusalCase{"EncryptedForItsUserToRead", encryptedInput("in.pdf", InputUse::ToRead, Encryption::ForUser),
                    "in.pdf is encrypted for its user: it opens only with a password, and encrypted documents are "
                    "not supported"}),
    [](const auto& i) { return std::string(i.param.name); });

} // namespace
