// The reader of message catalogues used where there is no libintl: catalogues msgfmt wrote, in
// either byte order, and damaged ones, which give no translation and never read past their end.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/mo_file.h"
#include "tests/support/process.h"

namespace kestrel::platform {
namespace {

using test::ReadFile;
using test::RunProgram;
using test::TempDir;

// Compiles one small catalogue source with msgfmt and checks MoFile on the result. The intact
// catalogue must load and translate in both byte orders; copies that are cut short or have one
// word changed must be refused by Load, and both lookups must then give null.
constexpr const char* kPo = R"(msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"
"Plural-Forms: nplurals=1; plural=0;\n"

msgid "write error: {1}"
msgstr "写入错误：{1}"

msgid "{1} refused"
msgid_plural "{1} refused"
msgstr[0] "{1} 个被拒绝"

msgid "untranslated"
msgstr ""
)";

std::string Catalogue(const TempDir& dir, const char* endianness)
{
    // The unnamed stream closes at the end of this statement, so the text is on disk before msgfmt
    // opens it.
    std::ofstream(dir / "t.po") << kPo;
    const test::RunResult r =
        RunProgram({"msgfmt", std::string("--endianness=") + endianness, "-o", dir / "t.mo", dir / "t.po"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadFile(dir / "t.mo");
}

TEST(MoFile, ReadsWhatMsgfmtWritesInEitherByteOrder)
{
    TempDir dir;
    for (const char* order : {"little", "big"}) {
        MoFile mo;
        ASSERT_TRUE(mo.Load(Catalogue(dir, order))) << order;
        EXPECT_STREQ(mo.Find("write error: {1}"), "写入错误：{1}") << order;
        // msgfmt leaves out an entry whose msgstr is empty, so this looks the same as a message
        // that was never there.
        EXPECT_EQ(mo.Find("untranslated"), nullptr);
        EXPECT_EQ(mo.Find("not in it"), nullptr);
        // Chinese has one form for every count.
        EXPECT_STREQ(mo.FindPlural("{1} refused", 1), "{1} 个被拒绝");
        EXPECT_STREQ(mo.FindPlural("{1} refused", 5), "{1} 个被拒绝");
    }
}

// Reads in the host's byte order, so it fits the "little" catalogue on a little-endian host. The
// caller makes sure that four bytes exist at the offset.
uint32_t WordAt(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

void SetWord(std::string& bytes, size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

TEST(MoFile, ADamagedCatalogueGivesNoTranslation)
{
    TempDir dir;
    const std::string good = Catalogue(dir, "little");
    ASSERT_GT(good.size(), 64u);
    // Bytes 12 and 16 of the header hold the offsets of the two string tables. A table entry is a
    // length followed by an offset, hence the + 4 below to reach the offset.
    const uint32_t originals = WordAt(good, 12);
    const uint32_t translations = WordAt(good, 16);
    std::vector<std::string> bad;
    // Nothing at all, a cut inside the magic, one byte short of the 28-byte header, half, and only
    // the last byte lost.
    for (size_t size : {size_t{0}, size_t{3}, size_t{27}, good.size() / 2, good.size() - 1}) bad.push_back(good.substr(0, size));
    std::string magic = good;
    magic[0] ^= 1;
    bad.push_back(magic);
    std::string count = good;
    SetWord(count, 8, 0xFFFFFFFF);
    bad.push_back(count);
    std::string table = good;
    // Four bytes before the end there is no room for even one 8-byte entry.
    SetWord(table, 16, static_cast<uint32_t>(good.size() - 4));
    bad.push_back(table);
    // A string's offset, then its length, past the end; then an offset whose sum overflows 32 bits.
    for (uint32_t entry : {originals + 4, translations + 4}) {
        std::string offset = good;
        SetWord(offset, entry, static_cast<uint32_t>(good.size()) + 16);
        bad.push_back(offset);
        std::string wraps = good;
        SetWord(wraps, entry, 0xFFFFFFF0);
        bad.push_back(wraps);
    }
    for (uint32_t entry : {originals, translations}) {
        std::string length = good;
        // The string starts after offset 0, so a length equal to the whole file must run past its
        // end.
        SetWord(length, entry, static_cast<uint32_t>(good.size()));
        bad.push_back(length);
    }
    for (size_t i = 0; i < bad.size(); ++i) {
        MoFile mo;
        EXPECT_FALSE(mo.Load(bad[i])) << i;
        EXPECT_EQ(mo.Find("write error: {1}"), nullptr) << i;
        EXPECT_EQ(mo.FindPlural("{1} refused", 2), nullptr) << i;
    }
}

}  // namespace
}  // namespace kestrel::platform
