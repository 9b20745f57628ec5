// pdfhost run on a terminal (a pseudo-terminal) with the test handler module:
// questions that the options leave open are asked there, and an interrupted
// signing removes the output it was writing.
#include "HandlerFixture.h"

#ifdef PDFHOST_PATH

#include "support/common/TerminalRun.h"

#include <chrono>
#include <csignal>
#include <filesystem>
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
    EXPECT_EQ(run.wait(), 1) << run.output();
    EXPECT_EQ(run.output().find("Choose 1-2"), std::string::npos) << run.output();
    EXPECT_NE(run.output().find("no answer was given for the question \"Go on\""), std::string::npos) << run.output();
    EXPECT_FALSE(std::filesystem::exists(folder.file("out.pdf")));
}

struct InterruptCase {
    const char* name;
    bool byKeyboard;  // ^C typed on the terminal, else SIGTERM sent
    int status;
};

class PdfHostInterrupted : public PdfHostOnATerminal, public ::testing::WithParamInterface<InterruptCase> {};

// Interrupted while the handler makes the value, with the update and its
// reserved space already in the hidden temporary file: that file goes, the
// input and an earlier output stay as they were.
TEST_P(PdfHostInterrupted, RemovesTheOutputItWasWriting)
{
    const auto& c = GetParam();
    testpdf::writeFile(folder.file("out.pdf"), "an earlier output");
    TerminalRun run(onTerminal("sign {in} -o {out} --module {module}", "PDFHOST_TEST_FAIL=wait"));
    std::string temporary;
    for (int i = 0; i < 3000 && temporary.empty(); ++i) {
        for (const auto& name : files()) {
            std::error_code ec;
            if (name.rfind(".out.pdf.", 0) == 0 &&
                std::filesystem::file_size(folder.file(name), ec) > input.size())
                temporary = name;
        }
        if (temporary.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(temporary.empty()) << run.output();
    if (c.byKeyboard)
        run.type("\x03");
    else
        ::kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.wait(), c.status) << run.output();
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
