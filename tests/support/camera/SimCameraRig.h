#pragma once

// A simulated camera on the simulated USB wire, with a card of 1,000,000 KiB (400,000 free)
// and mains power, for as long as the rig lives. Its clock runs on the caller's time: the
// camera's polls never sleep for real. Callers add their files, then Plug() the driver in.

#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>

#include "CamDevice.h"
#include "CamProtocol.h"
#include "CamSupport.h"
#include "CamUsbTransport.h"
#include "FSCCamera.h"
#include "FSCDiskWin.h"
#include "SimCamera.h"
#include "SimUsbDriver.h"
#include "StorageClassRegistry.h"

// The "camera" class of this process, registered before the program would, with a camera
// mutex of its own: test processes run side by side, each with its own simulated camera, and
// one system-wide mutex would make them wait for each other's transfers. "disk" comes first,
// as in the program, so that native paths stay disk paths.
inline void RegisterProcessCameraClass()
{
    FWideString rest;
    if (FindStorageClass(FWideString("camera://"), rest))
        return;
    if (!FindStorageClass(FWideString("disk://"), rest))
        RegisterDiskStorageClass();
    const std::string name = std::string(kCameraMutexName) + "-" + std::to_string(getpid());
    RegisterStorageClass(u"camera", new FSCCamera(u"camera", name.c_str()));
}

struct SimCameraRig {
    // Little-endian 32-bit words, as the camera's device files hold them.
    static SimCamera::Bytes Words(std::initializer_list<uint32_t> words)
    {
        SimCamera::Bytes bytes;
        for (uint32_t w : words)
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back(uint8_t(w >> shift));
        return bytes;
    }

    SimCameraRig()
    {
        RegisterProcessCameraClass();
        CamLinkResetForTests();
        // Downloads read the camera from a worker while the windows poll it.
        CamSetClockHooks({[this] {
                              std::lock_guard lock(clockLock);
                              return now;
                          },
                          [this](int ms) {
                              std::lock_guard lock(clockLock);
                              now += ms / 1000.0;
                          }});
        camera.AddFile("/dev/CF", Words({1000000, 400000}), SimCamera::kDefaultFlags | kCamStatusWholeFile);
        camera.AddFile("/dev/Battery", Words({0x08}), SimCamera::kDefaultFlags | kCamStatusWholeFile);
    }
    ~SimCameraRig()
    {
        camera.Release();
        CamLinkShutdown();
        UsbSetDriverFactory({});
        CamSetClockHooks({});
        CamLinkResetForTests();
    }
    SimCameraRig(const SimCameraRig&) = delete;
    SimCameraRig& operator=(const SimCameraRig&) = delete;

    void Plug() { driver.Install(); }

    std::mutex clockLock;
    double now = 1000;
    SimCamera camera;
    SimUsbDriver driver{camera};
};
