// A host stand-in with the test handler module loaded through the real
// loader, a run-time signing key, and a scratch folder. The module reads its
// failure mode at init, so setFailure() loads it again.
#pragma once

#include "hoststandin/HostStandIn.h"
#include "hoststandin/UiProvider.h"
#include "loader/ModuleLoader.h"
#include "support/pdf/PdfFixtures.h"
#include "support/pdf/TestSigner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

class HandlerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        signer = testpdf::makeTestSigner(folder.path());
        ::setenv("PDFHOST_TEST_KEY", signer.keyPath.c_str(), 1);
        ::setenv("PDFHOST_TEST_CERT", signer.certPath.c_str(), 1);
        ::unsetenv("PDFHOST_TEST_FAIL");
        ui = std::make_shared<hoststandin::RecordingUi>();
        hoststandin::HostOptions options;
        options.ui = ui;
        options.clock = [] { return std::int64_t{1790000000}; };
        host = std::make_unique<hoststandin::HostStandIn>(options);
        loader = std::make_unique<hoststandin::ModuleLoader>(*host);
        loader->load(PDF_TEST_HANDLER_PATH);
    }

    void TearDown() override
    {
        loader.reset();
        host.reset();
        ::unsetenv("PDFHOST_TEST_FAIL");
    }

    void setFailure(const std::string& mode)
    {
        loader->unload();
        ::setenv("PDFHOST_TEST_FAIL", mode.c_str(), 1);
        loader->load(PDF_TEST_HANDLER_PATH);
    }

    // Writes a fixture into the scratch folder and answers its path.
    std::string input(const std::string& bytes, const std::string& name = "in.pdf")
    {
        std::string path = folder.file(name);
        testpdf::writeFile(path, bytes);
        return path;
    }

    // Names of the files in the scratch folder (temporary files included).
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

#ifdef PDFHOST_PATH
    // The shell command that runs pdfhost with APPDATA in the scratch folder;
    // {in}, {out} and {module} in `arguments` are filled in, `environment`
    // (VAR=value ...) goes before it.
    std::string pdfhostCommand(std::string arguments, const std::string& environment = "") const
    {
        auto fill = [&](const std::string& key, const std::string& value) {
            for (auto at = arguments.find(key); at != std::string::npos; at = arguments.find(key))
                arguments.replace(at, key.size(), value);
        };
        fill("{in}", "'" + folder.file("in.pdf") + "'");
        fill("{out}", "'" + folder.file("out.pdf") + "'");
        fill("{module}", std::string("'") + PDF_TEST_HANDLER_PATH + "'");
        return "APPDATA='" + folder.path() + "' " + environment + " " + PDFHOST_PATH + " " + arguments;
    }

    // pdfhost run as a program with nothing on its input; `redirections` go
    // after the command.
    int runPdfhost(std::string arguments, std::string* output, const std::string& environment = "",
                   const std::string& redirections = "")
    {
        return testpdf::runCommand(pdfhostCommand(std::move(arguments), environment) + " </dev/null " + redirections,
                                   output);
    }
#endif

    testpdf::TempFolder folder;
    testpdf::TestSigner signer;
    std::shared_ptr<hoststandin::RecordingUi> ui;
    std::unique_ptr<hoststandin::HostStandIn> host;
    std::unique_ptr<hoststandin::ModuleLoader> loader;
};
