// The module's own alerts through the host stand-in, and the host's data buffer
// read into BinaryData.
#include "BinaryData.h"
#include "Host.h"
#include "HostAlerts.h"
#include "Messages.h"
#include "PadesException.h"
#include "hostapi/PubSecTable.h"
#include "hostapi/TableNames.h"
#include "support/host/HostFixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <openssl/bio.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// The catalogue's Windows-1252 text as the host shows it (UTF-8).
std::string shownAs(const std::string& windows1252)
{
    // The catalogue holds Windows-1252 text while the host records UTF-8, so expected messages go
    // through latin1ToUtf8 before they are compared.
    return latin1ToUtf8(windows1252);
}

class HostAlerts : public HostFixture {};

TEST_F(HostAlerts, NewBlockHoldsSixEmptyTextsAndTheDefaults)
{
    // A fresh block sets size to the struct's own size, kind to 0, buttonSet to 4 and reserved04
    // to 0, and points parent at the active document view's window.
    AlertParamsPtr params = newAlertParams();
    ASSERT_TRUE(params);
    EXPECT_EQ(params->size, sizeof(HostAlertParams));
    EXPECT_EQ(params->kind, 0);
    EXPECT_EQ(params->buttonSet, 4);
    EXPECT_EQ(params->reserved04, 0u);
    // Each of the six text handles must exist and read back as an empty string.
    for (HostText text : {params->title, params->message, params->button1, params->button2, params->button3,
                          params->checkboxText}) {
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(host::textString(text), "");
    }
    EXPECT_EQ(params->parent, host::docViewWindow(host::activeDocView()));
}

TEST_F(HostAlerts, ProtectedModeAlertShowsTitleAndCatalogueText)
{
    showProtectedModeAlert();
    // ui() keeps the alerts the fixture's host was asked to show, so exactly one entry means one
    // call showed one alert.
    ASSERT_EQ(ui().alerts().size(), 1u);
    const auto& shown = ui().alerts()[0].request;
    EXPECT_EQ(shown.title, "Modo de inicialização protegido ativado");
    EXPECT_EQ(shown.message, shownAs(getMessage("adobe.error.protected_mode_enabled")));
    EXPECT_EQ(shown.kind, HOST_ALERT_KIND_ERROR);
    EXPECT_EQ(shown.buttonSet, HOST_ALERT_BUTTONS_ONE);
    EXPECT_EQ(shown.buttons[0], "");
    EXPECT_FALSE(ui().alerts()[0].failed);
}

TEST_F(HostAlerts, EveryProtectedModeExceptionShowsTheAlert)
{
    const ProtectedModeException first;
    const ProtectedModeException second;
    // Constructing each exception shows the alert, so the two objects give two entries, while the
    // copy below adds none.
    EXPECT_EQ(ui().alerts().size(), 2u);
    EXPECT_EQ(std::string(first.what()), getMessage("adobe.error.protected_mode_enabled"));
    const ProtectedModeException copy(first);  // copies do not alert again
    EXPECT_EQ(ui().alerts().size(), 2u);
    EXPECT_STREQ(copy.what(), first.what());
}

TEST(HostAlertsWithoutHost, NothingIsShownAndNothingThrows)
{
    // With the host's tables cleared, the calls find no host. Nothing may throw, and the new
    // block's title stays null.
    host::clearTables();
    EXPECT_NO_THROW(showProtectedModeAlert());
    EXPECT_NO_THROW(ProtectedModeException());
    AlertParamsPtr params = newAlertParams();
    EXPECT_EQ(params->title, nullptr);
}

// A host data buffer handing out scripted chunks.
struct ScriptedBuffer {
    // The chunks are handed out in order, and next is the index of the chunk the next read
    // returns.
    std::vector<std::string> chunks;
    std::size_t next = 0;
    // Each maxCount the reader asked for, one entry per call, including the final call that ends
    // the data.
    std::vector<std::size_t> asked;
};

// Plays the host's read call. The opaque buffer handle is the ScriptedBuffer itself, and the chunk
// pointer stays valid as long as the script holds the string.
HostBool readScripted(HostDataBuffer buffer, size_t maxCount, const uint8_t** chunk, size_t* length)
{
    auto* script = reinterpret_cast<ScriptedBuffer*>(buffer);
    script->asked.push_back(maxCount);
    // Returning 0 with chunk and length untouched tells the reader that the data has ended.
    if (script->next >= script->chunks.size())
        return 0;
    const std::string& c = script->chunks[script->next++];
    *chunk = reinterpret_cast<const uint8_t*>(c.data());
    *length = c.size();
    return 1;
}

using Chunks = std::vector<std::string>;

// A case names the chunks the host hands out; they are made when its test
// runs, not when the program starts (the largest is 6 MB). What arrives is
// always the chunks in order.
struct BufferCase {
    const char* name;
    // The captureless lambdas in the case list convert to this plain function pointer.
    Chunks (*chunks)();
};

void PrintTo(const BufferCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string joined(const Chunks& chunks)
{
    std::string all;
    for (const auto& chunk : chunks)
        all += chunk;
    return all;
}

// Enough full chunks to pass the reader's first buffer sizes several times
// and reach the sizes at which it advises huge pages: each chunk differs, so
// a chunk lost, repeated or moved while the buffer grows shows.
Chunks manyChunks()
{
    Chunks chunks;
    // Builds 6000 chunks of 1024 bytes, 6144000 bytes before the closing "end". The fill byte is i
    // % 251 and the first byte is i / 251, so i = 300 gives fill 49 and first byte 1, a pair no
    // other i repeats.
    for (int i = 0; i < 6000; ++i) {
        std::string chunk(1024, static_cast<char>(i % 251));
        chunk[0] = static_cast<char>(i / 251);
        chunks.push_back(chunk);
    }
    chunks.push_back("end");
    return chunks;
}

class HostDataBufferRead : public ::testing::TestWithParam<BufferCase> {};

TEST_P(HostDataBufferRead, GathersEveryChunkInOrder)
{
    HostPubSecTable table{};
    table.dataBufferRead = readScripted;
    ASSERT_TRUE(host::installTable(HOST_TABLE_PUBSEC, HOST_VERSION_PUBSEC, &table));
    ScriptedBuffer script;
    script.chunks = GetParam().chunks();
    const std::string expected = joined(script.chunks);
    // The constructor must read the whole buffer, because the tables are cleared on the next
    // statement, before any check.
    const BinaryData data(reinterpret_cast<HostDataBuffer>(&script));
    host::clearTables();

    EXPECT_EQ(data.toString(), expected);
    char* p = nullptr;
    // The memory BIO must hold the same bytes; p is guarded in case the BIO hands back no pointer.
    const long n = BIO_get_mem_data(data.getBio(), &p);
    EXPECT_EQ(std::string(p ? p : "", static_cast<std::size_t>(n)), expected);
    // There is one read per chunk plus the closing call that returned 0, and each call asks for
    // 1024 bytes whatever the chunk sizes are.
    ASSERT_EQ(script.asked.size(), script.chunks.size() + 1);
    for (std::size_t asked : script.asked)
        EXPECT_EQ(asked, 1024u);
}

TEST_P(HostDataBufferRead, SizeHintNeverChangesWhatArrives)
{
    HostPubSecTable table{};
    table.dataBufferRead = readScripted;
    ASSERT_TRUE(host::installTable(HOST_TABLE_PUBSEC, HOST_VERSION_PUBSEC, &table));
    const Chunks chunks = GetParam().chunks();
    const std::string expected = joined(chunks);
    const std::size_t size = expected.size();
    // For every hint, from none to SIZE_MAX, the hint may not change the bytes read or the number
    // of read calls.
    for (std::size_t hint : {std::size_t{0}, std::size_t{1}, size / 2, size, size + 1, 10 * size + 4096,
                             std::numeric_limits<std::size_t>::max()}) {
        SCOPED_TRACE(hint);
        ScriptedBuffer script;
        script.chunks = chunks;
        const BinaryData data = BinaryData::fromDataBuffer(reinterpret_cast<HostDataBuffer>(&script), hint);
        EXPECT_EQ(data.toString(), expected);
        EXPECT_EQ(script.asked.size(), chunks.size() + 1);
    }
    host::clearTables();
}

// ZeroLengthChunkIsSkipped expects "abcd" from "ab", "" and "cd", and ZeroBytesKept expects two
// NUL bytes that a C-string copy would lose.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostDataBufferRead,
    ::testing::Values(BufferCase{"EndsAtOnce", [] { return Chunks{}; }},
                      BufferCase{"OneChunk", [] { return Chunks{"abc"}; }},
                      BufferCase{"ZeroLengthChunkIsSkipped", [] { return Chunks{"ab", "", "cd"}; }},
                      BufferCase{"FullChunks",
                                 [] { return Chunks{std::string(1024, 'x'), std::string(1024, 'y'), "z"}; }},
                      BufferCase{"ZeroBytesKept", [] { return Chunks{std::string("\0\0", 2)}; }},
                      BufferCase{"GrowsAcrossManyChunks", manyChunks}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

}  // namespace
