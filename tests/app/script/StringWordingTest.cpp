// The wording of the display strings, checked over the whole table: the typography and units
// of each language, and one spelling per word. Each check is shown its fault on a small table
// first, then run over the real one.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FCodePage.h"
#include "StringTable.h"

namespace
{

constexpr int kEnglish = 0;
constexpr int kFrench = 1;
constexpr int kJapanese = 3;

using Faults = std::vector<std::string>;

std::u16string Units(const std::string& text)
{
    const FWideString wide = WideFromUtf8(text);
    return std::u16string(wide.GetBuffer(), size_t(wide.GetLength()));
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Texts that are not words: addresses, and the date and time patterns.
bool IsWording(const FStringRow& row)
{
    return !EndsWith(row.name, "WWW") && !EndsWith(row.name, "Format") && row.name != "UserGuidePDF";
}

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            word += char(c | 0x20);
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// French puts a space before : ; ? and !.
Faults FrenchSpacing(const std::vector<FStringRow>& rows)
{
    Faults faults;
    for (const FStringRow& row : rows) {
        const std::u16string text = Units(row.texts[kFrench]);
        if (!IsWording(row) || text.find(u"://") != std::u16string::npos)
            continue;
        for (size_t i = 0; i < text.size(); ++i) {
            const char16_t c = text[i];
            if ((c == u':' || c == u';' || c == u'?' || c == u'!') &&
                (i == 0 || (text[i - 1] != u' ' && text[i - 1] != u'\u00A0' && text[i - 1] != u'\u202F'))) {
                faults.push_back(row.name);
                break;
            }
        }
    }
    return faults;
}

// Sizes are written in each language's own units, which only "ByteUnits" names: French
// writes "Mo", never "MB".
Faults ByteUnits(const std::vector<FStringRow>& rows)
{
    static const std::set<std::string> kEnglishUnits = {"kb", "mb", "gb", "tb"};
    Faults faults;
    bool named = false;
    for (const FStringRow& row : rows) {
        if (row.name == "ByteUnits") {
            named = true;
            for (int language = 0; language < kStringLanguages; ++language)
                if (!row.texts[language].empty() && Words(row.texts[language]).size() != 5 &&
                    row.texts[language] != "B KB MB GB TB")
                    faults.push_back(row.name + " " + kStringLanguageNames[language]);
            continue;
        }
        for (const std::string& word : Words(row.texts[kFrench]))
            if (kEnglishUnits.count(word))
                faults.push_back(row.name);
    }
    if (!named)
        faults.push_back("no ByteUnits");
    return faults;
}

// One spelling system in English: British ("colour", "centre", "grey") or American, not both.
Faults EnglishSpelling(const std::vector<FStringRow>& rows)
{
    static const std::map<std::string, std::string> kAmerican = {
        {"color", "colour"}, {"center", "centre"}, {"gray", "grey"}};
    std::set<std::string> british, american;
    for (const FStringRow& row : rows) {
        for (const std::string& word : Words(row.texts[kEnglish])) {
            for (const auto& [us, uk] : kAmerican) {
                if (word == us)
                    american.insert(row.name);
                if (word == uk)
                    british.insert(row.name);
            }
        }
    }
    if (british.empty() || american.empty())
        return {};
    Faults faults(american.begin(), american.end());
    faults.insert(faults.end(), british.begin(), british.end());
    return faults;
}

bool IsKatakana(char16_t c)
{
    return (c >= u'\u30A1' && c <= u'\u30FA') || c == u'\u30FC';
}

// Japanese writes a loan word's long vowel one way only: not "フォルダー" here and "フォルダ"
// there.
Faults JapaneseLongVowels(const std::vector<FStringRow>& rows)
{
    std::map<std::u16string, std::string> words; // each katakana word, with a row it is in
    for (const FStringRow& row : rows) {
        const std::u16string text = Units(row.texts[kJapanese]);
        std::u16string word;
        for (size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && IsKatakana(text[i])) {
                word += text[i];
                continue;
            }
            if (!word.empty())
                words.emplace(word, row.name);
            word.clear();
        }
    }
    Faults faults;
    for (const auto& [word, name] : words) {
        if (word.size() < 3 || word.back() != u'\u30FC')
            continue;
        const auto shorter = words.find(word.substr(0, word.size() - 1));
        if (shorter != words.end())
            faults.push_back(name + " / " + shorter->second);
    }
    return faults;
}

// Japanese ends a question with the full-width "？".
Faults JapaneseQuestionMarks(const std::vector<FStringRow>& rows)
{
    Faults faults;
    for (const FStringRow& row : rows) {
        const std::u16string text = Units(row.texts[kJapanese]);
        for (size_t i = 1; i < text.size(); ++i)
            if (text[i] == u'?' && text[i - 1] > 0x7F) {
                faults.push_back(row.name);
                break;
            }
    }
    return faults;
}

// A menu item that opens a dialog ends in "..."; every other text that trails off uses "…",
// so that the same words never come in two forms ("Browse..." and "Browse…").
Faults Ellipses(const std::vector<FStringRow>& rows)
{
    Faults faults;
    for (const FStringRow& row : rows) {
        const bool menu = row.name.rfind("Mnu", 0) == 0;
        for (const std::string& text : row.texts)
            if (text.find(menu ? "…" : "...") != std::string::npos) {
                faults.push_back(row.name);
                break;
            }
    }
    return faults;
}

struct Check {
    const char* what;
    Faults (*check)(const std::vector<FStringRow>&);
    std::string faultyRow; // a row of the fault it is there to catch
};

const Check kChecks[] = {
    {"French spacing", FrenchSpacing, "A\tBody\tFolder:\tDossier:\tOrdner:\tフォルダー:"},
    {"byte units", ByteUnits, "A\tBody\tFree: 3 MB\tLibre : 3 MB\tFrei: 3 MB\t空き: 3 MB"},
    {"English spelling", EnglishSpelling, "A\tBody\tGray Point and Colour\tfr\tde\tja"},
    {"Japanese long vowels", JapaneseLongVowels, "A\tBody\ten\tfr\tde\tフォルダーとフォルダ"},
    {"Japanese question marks", JapaneseQuestionMarks,
     "A\tBody\tDelete?\tSupprimer ?\tLöschen?\t削除しますか?"},
    {"ellipses", Ellipses, "A\tBody\tBrowse...\tParcourir...\tDurchsuchen...\t参照..."},
};

std::vector<FStringRow> Table(const std::string& text)
{
    std::vector<FStringRow> rows;
    std::string error;
    EXPECT_TRUE(ParseStringTable(text, rows, error)) << error;
    return rows;
}

std::string Joined(const Faults& faults)
{
    std::string joined;
    for (const std::string& fault : faults)
        joined += fault + "; ";
    return joined;
}

TEST(StringWording, EachCheckCatchesItsFault)
{
    for (const Check& c : kChecks) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(
            c.check(Table(c.faultyRow + "\nByteUnits\tSmall\tB KB MB GB TB\to Ko Mo Go To\t\t\n")).empty());
    }
}

TEST(StringWording, TheApplicationsStringsPassEveryCheck)
{
    std::ifstream in(std::string(RB_APP_SCRIPT_SOURCE) + "/strings.tsv", std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    const std::vector<FStringRow> rows = Table(text.str());
    ASSERT_GT(rows.size(), 200u);
    for (const Check& c : kChecks)
        EXPECT_EQ(Joined(c.check(rows)), "") << c.what;
}

} // namespace
