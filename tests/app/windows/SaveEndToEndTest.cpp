// The batch save from the dialog's messages to files on disk: the dialog, the progress
// window and the bridge on the real pool, ticked as the window ticks them. The files are
// checked with the system's own tools and LittleCMS.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DevelopableRaw.h"
#include "EngineTestSupport.h"
#include "FCodePage.h"
#include "FIPEngineService.h"
#include "FIPManager.h"
#include "FImageFileListEntry.h"
#include "FLoopPass.h"
#include "FMemStorageClass.h"
#include "FUiIpObject.h"
#include "FUiProgressWindow.h"
#include "FUiSaveImageWindow.h"
#include "FUiSaveImagesAsWindow.h"
#include "FUiScriptFixture.h"
#include "RawTestFolder.h"
#include "SavedFileChecks.h"
#include "StorageClassRegistry.h"

namespace
{

using savedfile::RedColorantX;
using savedfile::Shell;

// Plays the user's side of a save: it answers the dialog's queries from its fields and notes what
// the worker reports. `ended` is what the tests' tick loops wait for, and nothing resets it, so
// each save needs an Answers of its own.
class Answers : public FUiObject
{
public:
    Answers() : FUiObject("ANSWERS") {}
    // The message decides what `data` points to: a double for the JPEG value, an FWideString for
    // the text queries. An answer of the wrong type would write over the caller's memory.
    bool UiRelayMessage(const FWideString& message, void* data) override
    {
        if (message == "ON_GET_FILETYPE")
            *static_cast<FWideString*>(data) = FWideString(fileType.c_str());
        else if (message == "ON_GET_OUTPUTSIZE")
            *static_cast<FWideString*>(data) = FWideString("Half");
        else if (message == "ON_GET_COLORSPACE")
            *static_cast<FWideString*>(data) = FWideString(colorSpace.c_str());
        else if (message == "ON_GET_JPEG_VALUE")
            *static_cast<double*>(data) = 9.0;
        else if (message == "ON_GET_NATIVE_DST_DIR")
            *static_cast<FWideString*>(data) = WideFromUtf8(destination);
        else if (message == "ON_GET_DST_FILENAME")
            *static_cast<FWideString*>(data) = WideFromUtf8(fileName);
        else if (message == "ON_IMAGE_QUEUE_EMPTY")
            ended = true;
        else if (message == "ON_IMAGE_ERROR")
            ++errors;
        else if (message == "Notice") {
            // A refused save starts no batch: nothing more will come.
            ++notices;
            // Without this the tick loop would run into its time limit, since after a refusal no
            // empty queue is ever reported.
            ended = true;
        } else if (message == "ON_UPDATE_IMAGE" && onWritten)
            onWritten();
        // Messages not named above are accepted as well, without an effect.
        return true;
    }
    // Set by the test before the save. `fileName` matters only to the dialog that asks for a name,
    // the single save.
    std::string fileType, colorSpace, destination, fileName;
    bool ended = false;
    // `errors` counts images that failed within a batch, `notices` counts saves refused before one
    // began; a test can tell by them why `ended` was set.
    int errors = 0;
    int notices = 0;
    // Runs at each ON_UPDATE_IMAGE, in the middle of the batch, so a test can disturb the disk
    // between two images.
    std::function<void()> onWritten;
};

// The dialog, the worker and the bridge wired as the script wires them; a query
// the dialog does not have is skipped. `sender` takes the requests in the worker's place.
void Wire(FUiObject& dialog, FUiProgressWindow& progress, FUiIpObject& bridge, Answers& answers,
          FUiObject* sender = nullptr)
{
    for (const char* event : {"ON_GET_FILETYPE", "ON_GET_OUTPUTSIZE", "ON_GET_COLORSPACE",
                              "ON_GET_JPEG_VALUE", "ON_GET_NATIVE_DST_DIR", "ON_GET_DST_FILENAME"})
        if (RelayEvent* found = dialog.FindEvent(FWideString(event)))
            found->AddTarget(FWideString(event), &answers);
    // The different refusals all arrive at Answers under the one name "Notice", as the tests only
    // need to know that the save was refused.
    for (const char* event : {"ON_SHOW_INVALID", "ON_SHOW_INSUFFICIENT", "ON_SHOW_INVALID_READ_ONLY",
                              "ON_SHOW_INVALID_READ_ONLY_FILE", "ON_SHOW_INVALID_CHAR"})
        if (RelayEvent* found = dialog.FindEvent(FWideString(event)))
            found->AddTarget(FWideString("Notice"), &answers);
    // Not tested for null, unlike the queries above: a dialog without these two events could not
    // save at all.
    dialog.FindEvent(FWideString("ON_START_SAVE_BATCH"))->AddTarget(FWideString("StartOfBatch"), &progress);
    // With a `sender` the requests take a detour through it, and it has to hand them on to the
    // worker itself.
    dialog.FindEvent(FWideString("ON_PERFORM_SAVE"))
        ->AddTarget(FWideString("ProcAndSave"), sender ? sender : static_cast<FUiObject*>(&progress));
    // The last link of the chain: dialog to worker by ProcAndSave, worker to bridge by IpRequest.
    progress.FindEvent(FWideString("ON_DO_IMAGE_PROC"))->AddTarget(FWideString("IpRequest"), &bridge);
    for (const char* event : {"ON_IMAGE_QUEUE_EMPTY", "ON_IMAGE_ERROR", "ON_UPDATE_IMAGE"})
        progress.FindEvent(FWideString(event))->AddTarget(FWideString(event), &answers);
}

// Hands the dialog's requests to the worker, changed on the way when asked.
class FForward : public FUiObject
{
public:
    // Keeps a reference to the worker, which must therefore outlive this object; an empty `change`
    // lets the requests through as they are.
    FForward(FUiProgressWindow& progress, std::function<void(FUiIpObjectProcAndSaveReq&)> change)
        : FUiObject("FORWARD"), m_progress(progress), m_change(std::move(change))
    {
    }
    // The message name is ignored because Wire connects this object to ON_PERFORM_SAVE only, so
    // `data` is a save request.
    bool UiRelayMessage(const FWideString&, void* data) override
    {
        // The dialog fills the request afresh for each image.
        if (m_change)
            m_change(*static_cast<FUiIpObjectProcAndSaveReq*>(data));
        // The same request goes on, edited in place, and the worker's answer goes back to the
        // dialog.
        return m_progress.UiRelayMessage(FWideString("ProcAndSave"), data);
    }

private:
    FUiProgressWindow& m_progress;
    std::function<void(FUiIpObjectProcAndSaveReq&)> m_change;
};

// Three small raws in a folder, listed as the browser would list them, with the first and the last
// marked. SaveMarked runs the batch dialog over that list.
class SaveEndToEndTest : public FEngineTest
{
protected:
    void SetUp() override
    {
        // The base comes first: GetProps below needs the engine service.
        FEngineTest::SetUp();
        rawtest::EnsureDiskStorageClass();
        EnsureDiskStorageClass();
        m_pRaws = std::make_unique<rawtest::RawTestFolder>();
        for (int i = 0; i < 3; ++i) {
            developtest::DevelopableRawOptions options;
            options.cols = 320;
            options.rows = 240;
            // Seeds 52, 53 and 54, so the three pictures differ.
            options.seed = 52 + i;
            const FWideString url = m_pRaws->Write("IMG_00" + std::to_string(i) + ".q7f",
                                                   developtest::MakeDevelopableRaw(options));
            auto entry = std::make_unique<FImageFileListEntry>();
            entry->SetURL(url);
            // Reads the properties from the file just written; the check of m_bRaw after it makes
            // sure that the entry is treated as a raw.
            ASSERT_TRUE(entry->GetProps(GetIPEngineService()));
            ASSERT_TRUE(entry->m_bRaw);
            // IMG_000 and IMG_002 are marked and the one between is not, so a save that ignored
            // the marks would show up as IMG_001 in the listing.
            entry->m_bMarked = i != 1;
            // The list is chained by plain pointers while the vector owns the entries. They stay
            // valid as the vector grows, because only the unique_ptrs move, not the entries.
            if (!m_entries.empty())
                m_entries.back()->m_pNext = entry.get();
            m_entries.push_back(std::move(entry));
        }
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp: the entries, then the folder with their files,
        // the engine last.
        m_entries.clear();
        m_pRaws.reset();
        FEngineTest::TearDown();
    }

    // `change`, when given, alters each request on its way to the worker.
    void SaveMarked(Answers& answers, const char* mode = "AutoMode",
                    std::function<void(FUiIpObjectProcAndSaveReq&)> change = nullptr)
    {
        // Dialog, worker and bridge live only for this call, so no queue or choice passes from one
        // save to the next. `forward` comes after `progress`, which it refers to.
        FUiSaveImagesAsWindow dialog("SAVE_IMAGES_AS_WIN_MGR");
        FUiProgressWindow progress("PROGRESS_WIN_MGR");
        FUiIpObject bridge("IP_OBJECT2");
        FForward forward(progress, std::move(change));
        Wire(dialog, progress, bridge, answers, &forward);
        // Only the head of the chain is handed over; the dialog reaches the rest through m_pNext.
        // List, marks and mode must be in place before PerformSave.
        dialog.UiRelayMessage(FWideString("ImageFileList"), m_entries[0].get());
        dialog.UiRelayMessage(FWideString("MarkedImages"), nullptr);
        dialog.UiRelayMessage(FWideString(mode), nullptr);
        dialog.UiRelayMessage(FWideString("PerformSave"), nullptr);
        // A timeout fails the test but, being an ASSERT in a helper, returns only from here: the
        // caller goes on to its own checks.
        ASSERT_TRUE(TickUntil([&] { return answers.ended; },
                              [&] {
                                  // Worker and bridge both advance only when ticked; leaving one
                                  // out would stall the batch until the time limit.
                                  LoopPass(10, progress);
                                  LoopPass(10, bridge);
                              },
                              std::chrono::seconds(240)));
    }

    std::unique_ptr<rawtest::RawTestFolder> m_pRaws;
    std::vector<std::unique_ptr<FImageFileListEntry>> m_entries;
};

TEST_F(SaveEndToEndTest, MarkedImagesAreWrittenAtTheChosenSizeWithProfileAndExif)
{
    struct Case {
        const char* fileType;
        const char* colorSpace;
        const char* extension;
        bool adobe;
    };
    // The two cases differ in format and in colour space, so a choice that was ignored in favour
    // of a fixed default fails in at least one of them.
    const Case cases[] = {{"JPEG_EXIF", "Adobe", ".jpg", true}, {"TIFF16", "PC", ".tif", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileType);
        FScopedTempFolder out;
        Answers answers;
        answers.fileType = c.fileType;
        answers.colorSpace = c.colorSpace;
        answers.destination = out.GetPath();
        SaveMarked(answers);
        EXPECT_EQ(answers.errors, 0);
        const std::string listing = Shell("ls '" + out.GetPath() + "'");
        // Into a pipe, ls writes one sorted name per line, so comparing the whole text also rules
        // out extra files.
        EXPECT_EQ(listing, std::string("IMG_000") + c.extension + "\nIMG_002" + c.extension + "\n");
        for (const char* name : {"IMG_000", "IMG_002"}) {
            const std::string file = out.Join(std::string(name) + c.extension);
            if (c.extension == std::string(".jpg")) {
                // djpeg decodes to PNM, whose header here is "P6", "160 120" and "255" with their
                // line ends: 3 + 8 + 4 = 15 bytes. The size is half of 320 by 240.
                const std::string header = Shell("djpeg -pnm '" + file + "' | head -c 15");
                EXPECT_NE(header.find("160 120"), std::string::npos) << header;
            } else {
                const std::string info = Shell("tiffinfo '" + file + "' 2>/dev/null");
                EXPECT_NE(info.find("Image Width: 160 Image Length: 120"), std::string::npos) << info;
                EXPECT_NE(info.find("Bits/Sample: 16"), std::string::npos);
            }
            // The embedded profile is told by its red colorant: 0.6097 and 0.4361 lie 0.17 apart,
            // far more than the tolerance of 0.01, so neither profile can pass for the other.
            const double redX = RedColorantX(file);
            if (c.adobe) {
                EXPECT_NEAR(redX, 0.6097, 0.01);
            } else {
                EXPECT_NEAR(redX, 0.4361, 0.01);
            }
            // exiftool prints a line for the tag only if the file has it, so finding the name is
            // enough; the value is not compared.
            EXPECT_NE(Shell("exiftool -s -ISO '" + file + "'").find("ISO"), std::string::npos)
                << "EXIF present";
        }
    }
}

TEST_F(SaveEndToEndTest, ADestinationThatVanishesMidBatchFailsTheRestAndLeavesNothing)
{
    FScopedTempFolder out;
    // A folder inside the temporary one, so that the parent is still there to be listed once this
    // one is gone.
    const std::string destination = out.Join("gone");
    ASSERT_EQ(Shell("mkdir '" + destination + "' && echo ok"), "ok\n");
    Answers answers;
    answers.fileType = "JPEG_EXIF";
    answers.colorSpace = "PC";
    answers.destination = destination;
    // Called when the first image is reported written: the folder goes away with that image in it,
    // and the second has nowhere to go.
    answers.onWritten = [&] { Shell("rm -rf '" + destination + "'"); };
    SaveMarked(answers);
    EXPECT_EQ(answers.errors, 1) << "the second image fails, the batch still ends";
    // With -A hidden names are listed too. An empty answer means that the save did not make the
    // folder anew either.
    EXPECT_EQ(Shell("ls -A '" + out.GetPath() + "'"), "") << "nothing was made again, no partial file";
}

// A destination that fills up while a file is written: with room again for the next one
// the batch goes on, with the disk full to the end every image fails; either way no
// partial or temporary file stays.
TEST_F(SaveEndToEndTest, AFullDestinationFailsThoseImagesAndLeavesNoPartialFile)
{
    // Found or registered by name, so both cases work on the same in-memory disk; that is why each
    // gets a folder of its own, run0 and run1.
    FMemStorageClass* disk = FindOrRegisterMemStorageClass(FWideString("fulldisk"));
    struct Case {
        const char* what;
        bool lasting;
        int errors;
        std::vector<std::string> kept;
    };
    // Two images are marked. If only one write fails, IMG_000 is lost and IMG_002 kept, with one
    // error; if the failure lasts, both are lost, with two errors.
    const Case cases[] = {{"full for one write", false, 1, {"IMG_002.jpg"}},
                          {"full from then on", true, 2, {}}};
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = "run" + std::to_string(run++);
        disk->MakeFolder(WideFromUtf8("/" + folder));
        // The dialog still needs a real folder as its destination, although no request is carried
        // out there; at the end it must be empty.
        FScopedTempFolder out;
        Answers answers;
        answers.fileType = "JPEG_EXIF";
        answers.colorSpace = "PC";
        answers.destination = out.GetPath();
        disk->SetWriteFailure(0, c.lasting);
        // Into the in-memory disk, whose writes fail as asked.
        SaveMarked(answers, "DefaultMode", [&](FUiIpObjectProcAndSaveReq& request) {
            // Only the file name, the last part of the dialog's URL, is kept. For IMG_000.jpg in
            // the first run the native path is "fulldisk:/run0/IMG_000.jpg", which the disk turns
            // into its own path for the new URL.
            std::vector<FWideString> parts;
            SplitURL(request.m_usDstURL, parts);
            FWideString native = WideFromUtf8("fulldisk:/" + folder + "/"), path;
            native += parts.back();
            disk->FromNativePath(native, path);
            request.m_usDstURL = FWideString(u"fulldisk://");
            request.m_usDstURL += path;
        });
        // The failure is switched off again before the next case, as the disk outlives this one.
        disk->SetWriteFailure(-1);
        // A refused save would end the wait as well; this shows that the batch really started.
        EXPECT_EQ(answers.notices, 0);
        EXPECT_EQ(answers.errors, c.errors);
        FWideString name;
        FIFolder* written = disk->OpenFolder(WideFromUtf8("/" + folder), name, false);
        ASSERT_NE(written, nullptr);
        std::vector<FWideString> listed;
        written->ListFiles(listed);
        // The folder is released once its names are copied out; they are plain strings and stay
        // usable.
        written->Release();
        std::vector<std::string> files;
        for (const FWideString& file : listed)
            files.push_back(Utf8FromWide(file));
        // The comparison covers the whole list, so a partial or temporary file left behind fails
        // it.
        EXPECT_EQ(files, c.kept);
        EXPECT_EQ(Shell("ls -A '" + out.GetPath() + "'"), "");
    }
}

// The single dialog replacing a file the user confirmed: a conversion that fails, or one
// cancelled while it runs, leaves the old file as it was and no new or partial file.
TEST_F(SaveEndToEndTest, ASingleSaveThatFailsOrIsCancelledKeepsTheOldFile)
{
    // Bytes that are no raw image, so the conversion fails. The file gets no list entry: the
    // single dialog takes its source from the command, not from the list.
    const FWideString broken = m_pRaws->Write("BROKEN.q7f", rawtest::Bytes(4096, 0x5a));
    struct Case {
        const char* what;
        FWideString source;
        // A cancelled save ends without counting as an error, while the failed one counts once; in
        // both the old file stays.
        bool cancel;
        int errors;
        bool replaced;
    };
    // The confirmed replacement shows that the chain really reaches the file.
    const Case cases[] = {{"failed", broken, false, 1, false},
                          {"cancelled", m_entries[0]->m_usURL, true, 0, false},
                          {"confirmed", m_entries[0]->m_usURL, false, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FScopedTempFolder out;
        ASSERT_TRUE(out.WriteFile("kept.jpg", "old bytes"));
        Answers answers;
        answers.fileType = "JPEG_EXIF";
        answers.colorSpace = "PC";
        answers.destination = out.GetPath();
        // The name of the file that already exists, so the dialog has to ask before it replaces
        // it.
        answers.fileName = "kept.jpg";
        FUiSaveImageWindow dialog("SAVE_IMAGE_WIN_MGR");
        FUiProgressWindow progress("PROGRESS_WIN_MGR");
        FUiIpObject bridge("IP_OBJECT2");
        // The dialog looks at the folder again before it saves: the cancel counts from the save.
        bool handed = false;
        // Changes nothing in the request; it only notes the moment when the dialog hands it to the
        // worker.
        FForward forward(progress, [&](FUiIpObjectProcAndSaveReq&) { handed = true; });
        Wire(dialog, progress, bridge, answers, &forward);
        FUiSaveImageCmd cmd;
        cmd.m_usSrcURL = c.source;
        cmd.m_nSettingMode = Q7FSettingMode;
        cmd.m_nWidth = 320;
        cmd.m_nHeight = 240;
        dialog.UiRelayMessage(FWideString("SaveCmd"), &cmd);
        dialog.UiRelayMessage(FWideString("PerformSave"), nullptr);
        // The question comes once the folder is looked at.
        ASSERT_TRUE(TickUntil([&] { return !dialog.IsLooking(); }, [] { DeliverWorkLanes(); }));
        FWideString overwrite("OverWrite");
        // The user's answer to the question, given by message since no window is open here.
        dialog.UiRelayMessage(FWideString("Reply"), &overwrite);
        int ticks = 0;
        ASSERT_TRUE(TickUntil([&] { return answers.ended; },
                              [&] {
                                  LoopPass(10, progress);
                                  LoopPass(10, bridge);
                                  // Thanks to the short circuit, ticks are counted only in the
                                  // cancel case and only once the request is handed over. The
                                  // first such tick makes it 1, the second 2 and cancels; from 3
                                  // on nothing more is sent, so the cancel comes exactly once.
                                  if (c.cancel && handed && ++ticks == 2)
                                      progress.UiRelayMessage(FWideString("OKCancel"), nullptr);
                              },
                              std::chrono::seconds(240)));
        std::string bytes;
        ASSERT_TRUE(out.ReadFile("kept.jpg", bytes));
        // Both sides are truth values: the old bytes must still be there exactly when no
        // replacement was expected.
        EXPECT_EQ(bytes == "old bytes", !c.replaced);
        EXPECT_EQ(answers.errors, c.errors);
        EXPECT_EQ(Shell("ls -A '" + out.GetPath() + "'"), "kept.jpg\n") << "no new or partial file";
    }
}

} // namespace
