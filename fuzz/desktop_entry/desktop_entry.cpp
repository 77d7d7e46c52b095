// The input is a menu entry found on disk, as the uninstallation reads one before it
// removes it, and a template as the installer fills one in. Whatever the text, it is
// taken for an entry of the installation only when it names a program inside the
// destination; filling in a template never fails.
#include "FSCDiskWin.h"
#include "FUiInstallShellLinks.h"
#include "InstallerPaths.h"
#include "StorageClassRegistry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

const FWideString kRoot("disk://%002F/home/fuzz/.local/share/Talvo/Rawbench/");

bool EnsureDisk()
{
    FWideString path;
    if (!FindStorageClass(FWideString("disk"), path))
        RegisterDiskStorageClass();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = EnsureDisk();
    (void)ready;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (FUiInstallShellLinks::IsEntryOfInstallation(text, kRoot)) {
        const size_t at = text.find("TryExec=/home/fuzz/.local/share/Talvo/Rawbench/");
        if (at == std::string::npos || (at != 0 && text[at - 1] != '\n'))
            std::abort();
    }
    const std::string filled =
        FUiInstallShellLinks::FillEntryTemplate(text, FWideString("/opt/a %b/Rawbench"));
    if (text.find("@RB_DESKTOP_") == std::string::npos && filled != text)
        std::abort();
    return 0;
}
