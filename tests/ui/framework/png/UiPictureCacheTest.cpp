#include "FGenericUiPixmap.h"
#include "FIStorageClass.h"
#include "FMemStorageClass.h"
#include "FPngFixture.h"
#include "FUiPictureCache.h"
#include "StorageClassRegistry.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

FMemStorageClass* PictureStorage()
{
    return FindOrRegisterMemStorageClass(FWideString("skinmem"));
}

// A 2 x 1 picture of one opaque colour.
std::string PlainSkinPng(uint8_t r, uint8_t g, uint8_t b)
{
    return EncodeRgbaPng(2, 1, {r, g, b, 255, r, g, b, 255});
}

// An opened folder of the picture storage, released when the test ends.
struct SkinFolder {
    FIFolder* folder = nullptr;
    explicit SkinFolder(const char* path)
    {
        FWideString name;
        FWideString url("skinmem://");
        url += FWideString(path);
        folder = OpenFolderURL(url, name, false);
    }
    ~SkinFolder()
    {
        if (folder)
            folder->Release();
    }
    SkinFolder(const SkinFolder&) = delete;
    SkinFolder& operator=(const SkinFolder&) = delete;
};

uint8_t RedOfPicture(FIUiPixmap* pixmap)
{
    FUiColor colour;
    pixmap->GetPixel(1, 0, colour);
    return colour.red;
}

// The file is changed behind the cache's back, so which pixels come out tells whether it was
// decoded again.
TEST(UiPictureCache, AFileIsDecodedOnceWhileInUseAndAgainOnceLetGo)
{
    PictureStorage()->PutFile(FWideString("one/a.png"), PlainSkinPng(200, 0, 0));
    SkinFolder skin("one/");
    ASSERT_NE(skin.folder, nullptr);
    FUiPictureCache cache;
    FIUiPixmap* first = cache.Load(skin.folder, FWideString("a.png"));
    ASSERT_NE(first, nullptr);
    PictureStorage()->PutFile(FWideString("one/a.png"), PlainSkinPng(10, 0, 0));
    FIUiPixmap* second = cache.Load(skin.folder, FWideString("a.png"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(RedOfPicture(second), 200);
    // Each caller's pixmap is its own to change.
    second->FillRGB(0, 0, 0);
    EXPECT_EQ(RedOfPicture(first), 200);

    // A picture still in use outlives a trim; one no pixmap uses does not.
    ReleaseUiPixmap(first);
    cache.Trim();
    EXPECT_EQ(cache.GetCount(), 1u);
    FIUiPixmap* third = cache.Load(skin.folder, FWideString("a.png"));
    EXPECT_EQ(RedOfPicture(third), 200);
    ReleaseUiPixmap(second);
    ReleaseUiPixmap(third);
    cache.Trim();
    EXPECT_EQ(cache.GetCount(), 0u);
    FIUiPixmap* fresh = cache.Load(skin.folder, FWideString("a.png"));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(RedOfPicture(fresh), 10);
    // The pixels live as long as the pixmap, also past the cache.
    cache.Clear();
    EXPECT_EQ(RedOfPicture(fresh), 10);
    ReleaseUiPixmap(fresh);
}

TEST(UiPictureCache, AnotherFolderIsAnotherSkinAndFailuresAreAskedAgain)
{
    PictureStorage()->PutFile(FWideString("light/a.png"), PlainSkinPng(250, 0, 0));
    PictureStorage()->PutFile(FWideString("dark/a.png"), PlainSkinPng(5, 0, 0));
    PictureStorage()->PutFile(FWideString("dark/broken.png"), "not a picture");
    SkinFolder light("light/");
    SkinFolder dark("dark/");
    ASSERT_NE(light.folder, nullptr);
    ASSERT_NE(dark.folder, nullptr);
    FUiPictureCache cache;
    FIUiPixmap* a = cache.Load(light.folder, FWideString("a.png"));
    FIUiPixmap* b = cache.Load(dark.folder, FWideString("a.png"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(RedOfPicture(a), 250);
    EXPECT_EQ(RedOfPicture(b), 5);

    EXPECT_EQ(cache.Load(dark.folder, FWideString("missing.png")), nullptr);
    EXPECT_EQ(cache.Load(dark.folder, FWideString("broken.png")), nullptr);
    EXPECT_EQ(cache.Load(nullptr, FWideString("a.png")), nullptr);
    EXPECT_EQ(cache.GetCount(), 2u);
    PictureStorage()->PutFile(FWideString("dark/broken.png"), PlainSkinPng(77, 0, 0));
    FIUiPixmap* mended = cache.Load(dark.folder, FWideString("broken.png"));
    ASSERT_NE(mended, nullptr);
    EXPECT_EQ(RedOfPicture(mended), 77);
    for (FIUiPixmap* p : {a, b, mended}) {
        FIUiPixmap* held = p;
        ReleaseUiPixmap(held);
    }
}

} // namespace
