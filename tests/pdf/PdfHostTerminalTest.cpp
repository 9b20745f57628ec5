// pdfhost run on a terminal (a pseudo-terminal) with the test handler module:
// questions that the options leave open are asked there, and an interrupted
// signing removes the output it was writing.
#include "HandlerFixture.h"

#ifdef PDFHOST_PATH

#include "support/common/TerminalRun.h"

#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

class PdfHostOnATerminal : public HandlerFixture {
protected:
    void SetUp() override
    {
        HandlerFixture::SetUp();
        ::unsetenv("PDFHOST_MODULE");
        input = testpdf::makePdf();
        testpdf::writeFile(folder.file("in.pdf"), input);
    }

    std::string onTerminal(const std::string& arguments, const std::string& environment = "") const
    {
        return "exec env " + pdfhostCommand(arguments, environment);
    }

    // The hidden temporary output of a signing, once the update and its
    // reserved space are in it; empty when none came within 30 seconds.
    std::string temporaryOutput() const
    {
        for (int i = 0; i < 3000; ++i) {
            for (const auto& name : files()) {
                std::error_code ec;
                if (name.rfind(".out.pdf.", 0) == 0 &&
                    std::filesystem::file_size(folder.file(name), ec) > input.size())
                    return name;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::string();
    }

    std::string input;
};

// An option answers its question in any mode: it no longer turns the terminal
// off for the questions that no option answers.
TEST_F(PdfHostOnATerminal, QuestionsTheOptionsLeaveOpenAreAskedThere)
{
    TerminalRun run(onTerminal("sign {in} -o {out} --module {module} --answer 'Another question=1'",
                               "PDFHOST_TEST_QUESTION='Go on'"));
    ASSERT_TRUE(run.waitFor("== Go on ==")) << run.output();
    ASSERT_TRUE(run.waitFor("Choose 1-2: ")) << run.output();
    run.type("2\n");
    EXPECT_EQ(run.wait(), 0) << run.output();
    EXPECT_NE(run.output().find("signed in field Signature1"), std::string::npos) << run.output();
}

// --scripted keeps the terminal out of it: the open question fails the run.
TEST_F(PdfHostOnATerminal, ScriptedRunDoesNotAsk)
{
    TerminalRun run(onTerminal("sign {in} -o {out} --module {module} --scripted", "PDFHOST_TEST_QUESTION='Go on'"));
    EXPECT_EQ(run.wait(), 2) << run.output();
    EXPECT_EQ(run.output().find("Choose 1-2"), std::string::npos) << run.output();
    EXPECT_NE(run.output().find("the question \"Go on\" was not answered: give --answer 'Go on=BUTTON'"),
              std::string::npos)
        << run.output();
    EXPECT_FALSE(std::filesystem::exists(folder.file("out.pdf")));
}

// The exit statuses that --help lists: the numbers that start the lines of its
// "exit status:" section.
std::set<int> statusesOfTheHelp(const std::string& help)
{
    std::set<int> statuses;
    const auto section = help.find("\nexit status:\n");
    if (section == std::string::npos)
        return statuses;
    std::istringstream lines(help.substr(section + 14));
    std::string line;
    while (std::getline(lines, line)) {
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos || first > 2 || !std::isdigit(static_cast<unsigned char>(line[first])))
            continue;
        std::istringstream numbers(line.substr(first));
        int n = 0;
        while (numbers >> n) {
            statuses.insert(n);
            if (numbers.peek() != ',')
                break;
            numbers.ignore(1);
        }
    }
    return statuses;
}

// One run ending in each exit status, as a calling shell sees it; together
// they are the statuses --help lists.
TEST_F(PdfHostOnATerminal, EndsOnlyInTheStatusesTheHelpLists)
{
    std::string output;
    std::set<int> seen;
    auto run = [&](const std::string& arguments, const std::string& environment = "") {
        const int status = runPdfhost(arguments, &output, environment);
        seen.insert(status);
        return status;
    };
    EXPECT_EQ(run("sign {in} -o {out} --module {module}"), 0) << output;
    EXPECT_EQ(run("verify {out} --module {module}"), 0) << output;
    EXPECT_EQ(run("verify {in} --module {module}"), 1) << output;
    EXPECT_EQ(run("verify {in} --module {module} --frobnicate"), 2) << output;
    EXPECT_EQ(run("verify {out} --module {module}", "PDFHOST_TEST_RESULT=2,1,1"), 3) << output;
    // Bytes that are no update after the signed revision: a change after signing.
    std::ofstream(folder.file("out.pdf"), std::ios::app) << "x\n";
    EXPECT_EQ(run("verify {out} --module {module}"), 4) << output;
    for (int signal : {SIGINT, SIGTERM}) {
        std::filesystem::remove(folder.file("out.pdf"));
        TerminalRun interrupted(onTerminal("sign {in} -o {out} --module {module}", "PDFHOST_TEST_FAIL=wait"));
        ASSERT_FALSE(temporaryOutput().empty()) << interrupted.output();
        ::kill(interrupted.pid(), signal);
        seen.insert(interrupted.wait());
        EXPECT_EQ(interrupted.endedBySignal(), signal) << interrupted.output();
    }
    EXPECT_EQ(run("--help"), 0) << output;
    const std::set<int> listed = statusesOfTheHelp(output);
    EXPECT_EQ(listed, (std::set<int>{0, 1, 2, 3, 4, 130, 143})) << output;
    EXPECT_EQ(seen, listed) << output;
}

struct InterruptCase {
    const char* name;
    bool byKeyboard;  // ^C typed on the terminal, else SIGTERM sent
    int status;
};

class PdfHostInterrupted : public PdfHostOnATerminal, public ::testing::WithParamInterface<InterruptCase> {};

// Interrupted while the handler makes the value, with the update and its
// reserved space already in the hidden temporary file: that file goes, the
// input and an earlier output stay as they were, and the signal ends the run.
TEST_P(PdfHostInterrupted, RemovesTheOutputItWasWriting)
{
    const auto& c = GetParam();
    testpdf::writeFile(folder.file("out.pdf"), "an earlier output");
    TerminalRun run(onTerminal("sign {in} -o {out} --module {module}", "PDFHOST_TEST_FAIL=wait"));
    ASSERT_FALSE(temporaryOutput().empty()) << run.output();
    if (c.byKeyboard)
        run.type("\x03");
    else
        ::kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.wait(), c.status) << run.output();
    // Ended by the signal itself, not by an exit with its number: a calling
    // shell's loop stops there.
    EXPECT_EQ(run.endedBySignal(), c.status - 128) << run.output();
    EXPECT_EQ(testpdf::readFile(folder.file("out.pdf")), "an earlier output");
    EXPECT_EQ(testpdf::readFile(folder.file("in.pdf")), input);
    for (const auto& name : files())
        EXPECT_NE(name[0], '.') << "temporary file left: " << name;
}

INSTANTIATE_TEST_SUITE_P(Signals, PdfHostInterrupted,
                         ::testing::Values(InterruptCase{"Interrupt", true, 130},
                                           InterruptCase{"Terminate", false, 143}),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace

#endif
