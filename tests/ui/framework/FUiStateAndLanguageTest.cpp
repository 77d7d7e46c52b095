/*
 * Runs whole applications to check where the start language comes from, what the state file holds
 * afterwards and in what order a language change takes effect. FUiTestApp starts the application
 * in its constructor, or waits for Init when given false, so that a test can first put files in
 * place. While it runs, the state is a tree under GetStateRoot that GetPersistentData and
 * SetLanguage alter; Finish has it written, and ReadStateFile reads the file back for comparison.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <string>
#include <vector>

#include "FCodePage.h"
#include "FDebugTrace.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FProbeObject.h"
#include "FPropList.h"
#include "FUiTestApp.h"

namespace
{

// The order matters to NextLanguage, which goes from English to German to French and round again.
// English is the start language when nothing saved says otherwise.
const char* const kLanguages =
    R"(<LANGUAGES><LANGUAGE Name="English" Default="true"/><LANGUAGE Name="German"/>
    <LANGUAGE Name="French"/></LANGUAGES>)";

// Without store the attribute is left out altogether, and the application then has no state tree.
// The body goes between the languages and the window.
std::string StateScript(const std::string& body, bool store = true)
{
    return std::string("<UI_SCRIPT Name=\"TestApp\"") + (store ? " HasPersistantDataStore=\"true\"" : "") +
           ">" + kLanguages + body + "<WINDOW Name=\"MainWin\"/></UI_SCRIPT>";
}

// An empty language gives an entry without the CurrentLanguage attribute, which is a different
// case from having no state file at all.
std::string StateFile(const std::string& language)
{
    return "<STATE><PERDATA Name=\"BrisalLanguageSelector\"" +
           (language.empty() ? std::string() : " CurrentLanguage=\"" + language + "\"") + "/></STATE>";
}

std::string StateText(const FWideString& text)
{
    return Utf8FromWide(text);
}

std::string SavedLanguage(const FPropList* state)
{
    for (FPropList* entry = state ? state->GetFirstChild() : nullptr; entry; entry = entry->GetNext()) {
        if (entry->GetString("Name", FWideString()) == "BrisalLanguageSelector")
            return StateText(entry->GetString("CurrentLanguage", FWideString("<none>")));
    }
    return "<no entry>";
}

TEST(UiStateTest, StartLanguageComesFromStateThenPreferencesThenDefault)
{
    struct Case {
        const char* what;
        bool store;
        std::string state;       // empty: no state file
        std::string preferences; // empty: no Preferences.xml
        const char* language;
    };
    const std::string prefsFrench = "<PREFS><GENERAL CurrentLanguage=\"French\"/></PREFS>";
    const Case cases[] = {
        {"default only", true, "", "", "English"},
        {"state wins over preferences", true, StateFile("German"), prefsFrench, "German"},
        {"preferences when the entry lacks the language", true, StateFile(""), prefsFrench, "French"},
        {"preferences without any state file", true, "", prefsFrench, "French"},
        {"no store: preferences and state ignored", false, StateFile("German"), prefsFrench, "English"},
        {"an undeclared saved language is taken", true, StateFile("Klingon"), "", "Klingon"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The false holds back the start: the state and preferences files have to exist before
        // Init reads them.
        FUiTestApp run(StateScript("", c.store), false);
        if (!c.state.empty())
            run.WriteAppDataFile("TestApp.state.xml", c.state);
        if (!c.preferences.empty())
            run.GetScriptFolder().WriteFile("Preferences.xml", c.preferences);
        ASSERT_TRUE(run.Init());
        EXPECT_EQ(StateText(run.GetApp()->GetCurrentLanguage()), c.language);
        // A state tree exists exactly when the script asks for a store, whether or not a state
        // file was there to read.
        EXPECT_EQ(run.GetApp()->GetStateRoot() != nullptr, c.store);
    }
}

TEST(UiStateTest, WithoutStoreNothingIsWritten)
{
    FUiTestApp run(StateScript("", false));
    ASSERT_TRUE(run.GetInitResult());
    EXPECT_EQ(run.GetApp()->GetPersistentData(FWideString("Any")), nullptr);
    // A language change must also work without a store; it just leaves nothing behind.
    run.GetApp()->SetLanguage(FWideString("German"));
    run.Finish();
    EXPECT_EQ(run.ReadStateFile(), nullptr);
}

TEST(UiStateTest, EntriesAndTheLanguageAreWrittenAtExit)
{
    FUiTestApp run(StateScript(""));
    ASSERT_TRUE(run.GetInitResult());
    FPropList* entry = run.GetApp()->GetPersistentData(FWideString("TestApp.MainWin.Thing"));
    ASSERT_NE(entry, nullptr);
    // Asking again with the same key gives the same entry and does not add a second one.
    EXPECT_EQ(run.GetApp()->GetPersistentData(FWideString("TestApp.MainWin.Thing")), entry);
    // The entry is part of the live state tree, so a value set on it needs no save call of its
    // own; Finish writes it.
    entry->SetInt(FWideString("Width"), 321);
    run.GetApp()->SetLanguage(FWideString("German"));
    run.Finish();
    auto state = run.ReadStateFile();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->GetName() == "STATE");
    EXPECT_EQ(SavedLanguage(state.get()), "German");
    // Looks the entry up by its Name, because the language entry is a child of the same root.
    FPropList* thing = state->GetFirstChild();
    while (thing && !(thing->GetString("Name", FWideString()) == "TestApp.MainWin.Thing"))
        thing = thing->GetNext();
    ASSERT_NE(thing, nullptr);
    EXPECT_TRUE(thing->GetName() == "PERDATA");
    EXPECT_EQ(thing->GetInt("Width", 0), 321);
}

TEST(UiStateTest, UnreadableStateFileStartsEmptyAndIsReplacedAtExit)
{
    for (const char* damaged : {"this is not a tree", "<STATE><PERDATA Name=\"x\"", ""}) {
        SCOPED_TRACE(damaged);
        // A new run for each kind of damage, so the file replaced at one exit is not what the next
        // start reads.
        FUiTestApp run(StateScript(""), false);
        run.WriteAppDataFile("TestApp.state.xml", damaged);
        ASSERT_TRUE(run.Init());
        ASSERT_NE(run.GetApp()->GetStateRoot(), nullptr);
        EXPECT_EQ(run.GetApp()->GetStateRoot()->GetChildCount(), 1); // just the language entry it asked for
        EXPECT_EQ(StateText(run.GetApp()->GetCurrentLanguage()), "English");
        run.GetApp()->SetLanguage(FWideString("French"));
        run.Finish();
        EXPECT_EQ(SavedLanguage(run.ReadStateFile().get()), "French");
    }
}

// A save that breaks off must leave the old file whole: the run changes German to French, cannot
// write, and German must still be there to read.
TEST(UiStateTest, FailedSaveKeepsThePreviousStateFile)
{
    FUiTestApp run(StateScript(""), false);
    run.WriteAppDataFile("TestApp.state.xml", StateFile("German"));
    ASSERT_TRUE(run.Init());
    run.GetApp()->SetLanguage(FWideString("French"));
    // No file may grow at all (this binds the superuser too): the save fails midway.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it lets the
    // write fail with an error that the save can handle.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit none = old;
    // Only the soft limit goes to 0. An ordinary process cannot raise a lowered hard limit, so
    // lowering that too would make the restoring call below fail.
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    FDebugTraceCapture trace;
    run.Finish();
    // The limit and the signal handling apply to the whole process, so they are put back as soon
    // as the save is over; later tests write files too.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(trace.Contains("was not saved; the previous one is kept"));
    EXPECT_EQ(SavedLanguage(run.ReadStateFile().get()), "German");
}

TEST(UiStateTest, MissingApplicationDataFolderMeansNoState)
{
    FUiTestApp run(StateScript(""), false);
    // A file where the folder should be: it cannot be opened or made.
    rmdir(run.GetAppDataPath().c_str());
    ASSERT_TRUE(run.GetScriptFolder().WriteFile("unused", ""));
    {
        FILE* blocker = fopen(run.GetAppDataPath().c_str(), "w");
        // Also fails if the folder is still there, since a directory cannot be opened for writing.
        ASSERT_NE(blocker, nullptr);
        fclose(blocker);
    }
    // The start itself must succeed; only the state is absent, and the calls below have to cope
    // with that.
    ASSERT_TRUE(run.Init());
    EXPECT_EQ(run.GetApp()->GetStateRoot(), nullptr);
    EXPECT_EQ(run.GetApp()->GetPersistentData(FWideString("Key")), nullptr);
    run.GetApp()->SetLanguage(FWideString("German"));
    run.Finish();
}

TEST(UiLanguageTest, LaterDefaultWinsAndUndeclaredNamesAreAccepted)
{
    FUiTestApp run(R"(<UI_SCRIPT Name="TestApp"><LANGUAGES><LANGUAGE Name="English" Default="true"/>
        <LANGUAGE/><LANGUAGE Name="German" Default="true"/></LANGUAGES><WINDOW Name="W"/></UI_SCRIPT>)");
    ASSERT_TRUE(run.GetInitResult());
    EXPECT_EQ(StateText(run.GetApp()->GetCurrentLanguage()), "German");
    EXPECT_EQ(run.GetApp()->GetLanguages().size(), 2u); // the unnamed entry is skipped
    run.GetApp()->SetLanguage(FWideString("Esperanto"));
    EXPECT_EQ(StateText(run.GetApp()->GetCurrentLanguage()), "Esperanto");
}

TEST(UiLanguageTest, SetLanguageRunsItsStepsInOrder)
{
    FUiTestApp run(StateScript(R"(<PROBE Name="L1"/><PROBE Name="L2"/>)"));
    ASSERT_TRUE(run.GetInitResult());
    FGenericUiApp* app = run.GetApp();
    auto* window = dynamic_cast<FGenericUiWindow*>(app->GetFirstWindow());
    FProbeObject* l1 = FProbeObject::FindLive("L1");
    FProbeObject* l2 = FProbeObject::FindLive("L2");
    FWideString current;
    // L2 is added before L1, the reverse of their order in the script, so the steps below show
    // that the order of adding decides. Each call also hands back the current language.
    ASSERT_TRUE(app->AddLanguageListener(l2, current));
    ASSERT_TRUE(app->AddLanguageListener(l1, current));
    ASSERT_TRUE(app->AddLanguageListener(l2, current)); // once only
    EXPECT_EQ(StateText(current), "English");
    EXPECT_FALSE(app->AddLanguageListener(nullptr, current));

    std::vector<std::string> steps;
    // Makes a callback that notes, at the moment a message arrives, whether the window draws, what
    // language the state holds and whether the language hook has run. The name is copied because
    // the parameter is gone once observe returns; the rest refers to locals of the test.
    auto observe = [&](const char* who) {
        return [&, who](const FProbeRecord& record) {
            std::string step = std::string(who) + ":" + record.message;
            step += window->IsDisplayDisabled() ? " (display off" : " (display on";
            step += ", saved " + SavedLanguage(app->GetStateRoot()) + ")";
            step += GetHeadlessDesktop().languageHooks.empty() ? "" : " hook";
            steps.push_back(step);
        };
    };
    l1->SetOnMessage(observe("L1"));
    l2->SetOnMessage(observe("L2"));
    // Has L1 record what comes with the message as a string, which is read back below as "German".
    l1->SetDataKind("Set Language", EProbeData::kString);
    // Emptied so that a hook seen by a listener can only belong to the change that follows. The
    // expected steps carry no " hook", so the hook runs after the listeners.
    GetHeadlessDesktop().languageHooks.clear();
    app->SetLanguage(FWideString("German"));
    // Listeners in the order added, while windows do not draw, before the state records the language.
    EXPECT_EQ(steps, (std::vector<std::string>{"L2:Set Language (display off, saved <none>)",
                                               "L1:Set Language (display off, saved <none>)"}));
    EXPECT_EQ(l1->GetRecords().back().data, "German");
    EXPECT_FALSE(window->IsDisplayDisabled());
    EXPECT_EQ(SavedLanguage(app->GetStateRoot()), "German");
    EXPECT_EQ(GetHeadlessDesktop().languageHooks, std::vector<std::string>{"German"});
    EXPECT_TRUE(app->HasLanguageEntry());

    EXPECT_TRUE(app->RemoveLanguageListener(l2));
    // L2 was added twice but is gone after one removal, so the second finds nothing. A null
    // listener, in contrast, is reported as removed.
    EXPECT_FALSE(app->RemoveLanguageListener(l2));
    EXPECT_TRUE(app->RemoveLanguageListener(nullptr));
    steps.clear();
    app->SetLanguage(FWideString("French"));
    EXPECT_EQ(steps.size(), 1u);
    // The callbacks refer to steps, which is destroyed before run. Taking them off keeps a message
    // sent while the application ends from reaching a dead vector.
    l1->SetOnMessage(nullptr);
    l2->SetOnMessage(nullptr);
}

// Steps through the list from German to French and round to English. NextLanguage changes the
// current language but not the saved one.
TEST(UiLanguageTest, NextLanguageWrapsAndIsNotSaved)
{
    FUiTestApp run(StateScript(""));
    ASSERT_TRUE(run.GetInitResult());
    FGenericUiApp* app = run.GetApp();
    app->SetLanguage(FWideString("German"));
    app->NextLanguage();
    EXPECT_EQ(StateText(app->GetCurrentLanguage()), "French");
    app->NextLanguage();
    EXPECT_EQ(StateText(app->GetCurrentLanguage()), "English");
    app->SetLanguage(FWideString("Esperanto"));
    app->NextLanguage();
    // Esperanto has no place in the list to go on from, so the result is an empty name and not the
    // first language.
    EXPECT_EQ(StateText(app->GetCurrentLanguage()), ""); // not in the list
    app->SetLanguage(FWideString("German"));
    // The current language is now French, yet the file must hold German, the last one given to
    // SetLanguage.
    app->NextLanguage();
    run.Finish();
    EXPECT_EQ(SavedLanguage(run.ReadStateFile().get()), "German");
}

} // namespace
