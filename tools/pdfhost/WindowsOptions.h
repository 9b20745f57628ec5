// The options of pdfhost that drive the Windows stand-in under the module:
// which certificate of the personal store signs (by subject or by file) and
// where the personal store's password comes from (a file or an open
// descriptor). Without a certificate option the user chooses from a terminal
// menu when the run asks on the terminal; a run that cannot ask chooses
// nothing and says which option to give (missingOption).
// Without a password option the password is asked through the host's user
// interface. A password is never logged nor printed.
#pragma once

namespace pdfhost {

class WindowsOptions {
public:
    // Adds --certificate-subject, --certificate-file, --password-file and
    // --password-fd to the command line (addExtraOption). Call once, before
    // the command line is parsed.
    static void add();
};

} // namespace pdfhost
