// The display loop of the program, alone: one window, shown, that asks for no tick, and the loop
// asked to block with no timer, until the process is ended. The rest benchmarks measure it from
// outside beside the program, as the least the loop itself costs on the run's display.

#include <cstdio>
#include <string>

#include "FCodePage.h"
#include "FIOsUiWindow.h"
#include "FOsBackend.h"
#include "FSdlUiWindow.h"

namespace
{

// Takes nothing and asks for nothing.
class BareOwner : public FIOsUiWindowOwner
{
public:
    void OnOsClose() override {}
    void OnOsResize(int, int) override {}
    void OnOsMove(int, int) override {}
    void OnActivate() override {}
    void OnDeactivate() override {}
    void OnZOrderChanged() override {}
    void OnMinimized() override {}
    void OnMaximized() override {}
    void OnRestored() override {}
    bool MouseDown(int, int, int, bool, bool) override { return false; }
    void MouseUp(int, int, int, bool, bool) override {}
    bool MouseDoubleClick(int, int, int, bool, bool) override { return false; }
    void MouseMove(int, int) override {}
    void MouseWheel(int, int, int, int) override {}
    void MouseLeftWindow(int, int) override {}
    void KeyEvent(uint16_t, bool, bool) override {}
    void Copy(FWideString&) override {}
    void Cut(FWideString&) override {}
    void Paste(const FWideString&) override {}
    void Tick(double) override {}
    int GetNextTickMs() override { return kOsNoTickDue; }
    void UpdateIfInvalid() override {}
    void OnOsDestroyed() override {}
};

} // namespace

int main()
{
    SetOsBackend(EOsBackend::kDisplay);
    std::string error;
    if (!OpenSdlDisplay(error)) {
        std::fprintf(stderr, "rb_rest_reference: %s\n", error.c_str());
        return 1;
    }
    BareOwner owner;
    FIOsUiWindow* window = CreateSdlUiWindow(&owner);
    if (!window || !window->Create(nullptr, FWideString("RestReference"))) {
        std::fprintf(stderr, "rb_rest_reference: no window\n");
        return 1;
    }
    window->SetClientSize(320, 200);
    window->Show(true, true);
    for (;;)
        SdlPumpEvents(-1);
}
