// Each window of the script has a title of its own, in every language: a window manager, a task
// bar and Alt+Tab tell the windows of one program apart by their titles, and KDE's manager
// numbers a second window whose title another one already carries ("Rawbench <2>").

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "StringTable.h"

namespace
{

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value of `attribute` in the tag that starts `tag`; empty where it has none.
std::string Attribute(const std::string& tag, const std::string& attribute)
{
    const std::string key = " " + attribute + "=\"";
    const size_t at = tag.find(key);
    if (at == std::string::npos)
        return {};
    const size_t start = at + key.size();
    const size_t end = tag.find('"', start);
    return end == std::string::npos ? std::string() : tag.substr(start, end - start);
}

struct ScriptWindow {
    std::string file;
    std::string name;
    std::string title; // the name of its display string
};

// Every WINDOW of the script's files, with the display string that titles it.
std::vector<ScriptWindow> ScriptWindows(const std::string& folder)
{
    std::vector<ScriptWindow> windows;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".xml")
            continue;
        const std::string text = ReadText(entry.path());
        for (size_t at = text.find("<WINDOW"); at != std::string::npos; at = text.find("<WINDOW", at + 1)) {
            std::string tag = text.substr(at, text.find('>', at) - at);
            for (char& c : tag)
                if (c == '\n' || c == '\r' || c == '\t')
                    c = ' ';
            windows.push_back(
                {entry.path().filename().string(), Attribute(tag, "Name"), Attribute(tag, "DisplayString")});
        }
    }
    return windows;
}

// The windows whose title is the same as another's in `language`, each pair once.
std::vector<std::string> SharedTitles(const std::vector<ScriptWindow>& windows,
                                      const std::vector<FStringRow>& rows, int language)
{
    std::map<std::string, const FStringRow*> byName;
    for (const FStringRow& row : rows)
        byName[row.name] = &row;
    std::map<std::string, std::string> firstWithTitle;
    std::vector<std::string> shared;
    for (const ScriptWindow& window : windows) {
        const auto row = byName.find(window.title);
        if (row == byName.end()) {
            shared.push_back(window.name + " has no title");
            continue;
        }
        const std::string& own = row->second->texts[language];
        const std::string& title = own.empty() ? row->second->texts[0] : own;
        const auto [first, added] = firstWithTitle.emplace(title, window.name);
        if (!added)
            shared.push_back(window.name + " and " + first->second + ": \"" + title + "\"");
    }
    return shared;
}

TEST(WindowTitle, EachWindowHasATitleOfItsOwnInEveryLanguage)
{
    const std::vector<ScriptWindow> windows = ScriptWindows(RB_APP_SCRIPT_SOURCE);
    ASSERT_GT(windows.size(), 20u);
    std::vector<FStringRow> rows;
    std::string error;
    ASSERT_TRUE(ParseStringTable(ReadText(std::string(RB_APP_SCRIPT_SOURCE) + "/strings.tsv"), rows, error))
        << error;
    for (int language = 0; language < kStringLanguages; ++language) {
        SCOPED_TRACE(kStringLanguageNames[language]);
        for (const std::string& shared : SharedTitles(windows, rows, language))
            ADD_FAILURE() << shared;
    }
}

} // namespace
