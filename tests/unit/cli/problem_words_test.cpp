// Every message of the core has its words on the command line and in the windows, with the values
// it names, and under a Chinese locale none of them says anything in English.
#include <gtest/gtest.h>

#include <libintl.h>

#include <clocale>
#include <cstring>
#include <regex>
#include <set>
#include <string>

#include "cli/i18n.h"
#include "cli/problem_text.h"
#include "ui/outcome_text.h"

namespace kestrel {
namespace {

constexpr const char* kPath = "/录像/前门.mp4";
constexpr const char* kName = "后门.h264";

// A problem of message with every value a message may name set, and a cause that has words of its own.
Problem Sample(Message message)
{
    Problem p = Problem::Refusal(message);
    p.error = EIO;
    p.offset = 4096;
    p.path = kPath;
    p.name = kName;
    p.seconds = {20.5, 5.76};
    p.numbers = {1920, 1080, 1280, 720};
    if (message == Message::Libav) {
        p.error = 0;
        p.libavError = -1094995529;
    }
    p.cause = std::make_shared<const Problem>(Problem::Refusal(Message::NoPicture));
    return p;
}

// Words of two or more Latin letters that are not names the Chinese texts keep as they are.
std::set<std::string> EnglishWords(std::string text)
{
    for (const std::string value : {kPath, kName})
        for (size_t at = text.find(value); at != std::string::npos; at = text.find(value)) text.erase(at, value.size());
    static const std::set<std::string> kept = {"fps", "AAC", "PNG", "MP", "SHA", "libav", "libavcodec"};
    std::set<std::string> words;
    static const std::regex word("[A-Za-z]{2,}");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it)
        if (kept.count(it->str()) == 0) words.insert(it->str());
    return words;
}

std::string Joined(const std::set<std::string>& words)
{
    std::string out;
    for (const std::string& w : words) out += w + " ";
    return out;
}

class ChineseLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::setlocale(LC_ALL, "zh_CN.UTF-8"), nullptr) << "no zh_CN.UTF-8 locale: run scripts/setup.sh";
        bindtextdomain("kestrel-convert", KESTREL_TEST_LOCALEDIR);
        bind_textdomain_codeset("kestrel-convert", "UTF-8");
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

const std::set<Message> kGivesACause = {Message::NotReadWhole, Message::KeyFrameUndecodable, Message::ClipKeyFrameUndecodable,
                                        Message::CannotJoin,   Message::CannotCreate,        Message::WriteFailed};
const std::set<Message> kNamesAFile = {Message::CannotJoin, Message::CannotCreate, Message::WriteFailed, Message::NotRegularFileAt};

TEST(ProblemWords, EveryMessageNamesItsValues)
{
    for (int m = 1; m < static_cast<int>(Message::Count); ++m) {
        const auto message = static_cast<Message>(m);
        SCOPED_TRACE(m);
        const char* format = cli::MessageFormat(message);
        ASSERT_NE(format, nullptr);
        const std::string english = cli::ProblemText(Sample(message));
        const std::string chinese = ChineseReason(Sample(message));
        EXPECT_FALSE(english.empty());
        EXPECT_FALSE(chinese.empty());
        // What a format names is filled in, in both front ends.
        for (const std::string& text : {english, chinese}) EXPECT_EQ(text.find('{'), std::string::npos) << text;
        if (kGivesACause.count(message) != 0) {
            EXPECT_NE(english.find("no picture comes out of it"), std::string::npos) << english;
            EXPECT_NE(chinese.find("解码不出图像"), std::string::npos) << chinese;
        }
        if (kNamesAFile.count(message) != 0) {
            EXPECT_NE(english.find(kPath), std::string::npos) << english;
        }
    }
}

TEST(ProblemWords, EachValueLandsWhereItsMessageSaysIt)
{
    Problem join = Problem::Refusal(Message::JoinedSizeDiffers);
    join.name = "a.h264";
    join.numbers = {640, 480, 1920, 1080};
    const Problem outer = join.Because(Message::CannotJoin).WithPath("b.h264");
    EXPECT_EQ(cli::ProblemText(outer), "cannot join b.h264: pictures of 640x480 where a.h264 has 1920x1080");
    EXPECT_EQ(ChineseReason(outer), "无法拼接 b.h264: 画面为 640x480, 而 a.h264 为 1920x1080");
    Problem late = Problem::Refusal(Message::ClipStartsAfterEnd);
    late.seconds = {3725.25, 5.76};
    EXPECT_EQ(cli::ProblemText(late), "the clip starts at 1:02:05.250, after the recording's end (it is 0:00:05.760 long)");
    EXPECT_EQ(cli::ProblemText(Problem::Read(EIO, 123456789)), std::string("read error at byte 123456789: ") + std::strerror(EIO));
    // A name or a path refused for its length says the limit.
    Problem name = Problem::Failure(Message::NameTooLong, ENAMETOOLONG);
    name.numbers[0] = 255;
    const Problem create = name.Because(Message::CannotCreate).WithPath("/out/x.mp4");
    EXPECT_EQ(cli::ProblemText(create), "could not create /out/x.mp4: the name is longer than 255 bytes");
    EXPECT_EQ(cli::ProblemReason(create), "the name is longer than 255 bytes");
}

TEST_F(ChineseLocale, NoMessageSaysAnythingInEnglish)
{
    for (int m = 1; m < static_cast<int>(Message::Count); ++m) {
        const Problem p = Sample(static_cast<Message>(m));
        const std::string command = cli::ProblemText(p);
        const std::string window = ChineseReason(p);
        EXPECT_EQ(Joined(EnglishWords(command)), "") << m << ": " << command;
        EXPECT_EQ(Joined(EnglishWords(window)), "") << m << ": " << window;
        EXPECT_NE(command, cli::MessageFormat(p.message)) << m;
    }
}

}  // namespace
}  // namespace kestrel
