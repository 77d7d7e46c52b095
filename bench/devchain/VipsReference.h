#pragma once

// The reference pipeline of the development benchmarks: libvips reading a 16-bit RGB
// scene as an uncompressed TIFF from memory, sharpening it, converting it to sRGB and
// writing JPEG quality 90. It runs in this process, or in a process of its own
// (bench_devchain_vips) where nothing else runs between its passes and the heap settings
// this program makes for itself do not reach it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <vips/vips.h>

namespace bench
{

class VipsReference
{
public:
    VipsReference(const std::vector<uint16_t>& scene, int cols, int rows)
    {
        if (VIPS_INIT("rawbench_bench") != 0)
            throw std::runtime_error("libvips did not start");
        vips_cache_set_max(0); // every pass does the whole work
        VipsImage* raw = vips_image_new_from_memory(scene.data(), scene.size() * sizeof(uint16_t), cols, rows,
                                                    3, VIPS_FORMAT_USHORT);
        VipsImage* tagged = nullptr;
        if (raw == nullptr ||
            vips_copy(raw, &tagged, "interpretation", VIPS_INTERPRETATION_RGB16, nullptr) != 0 ||
            vips_tiffsave_buffer(tagged, &m_pTiff, &m_size, "compression", VIPS_FOREIGN_TIFF_COMPRESSION_NONE,
                                 nullptr) != 0)
            throw std::runtime_error(vips_error_buffer());
        g_object_unref(tagged);
        g_object_unref(raw);
    }
    // The TIFF another one wrote with WriteTiff.
    explicit VipsReference(const std::string& tiffPath)
    {
        if (VIPS_INIT("rawbench_bench") != 0)
            throw std::runtime_error("libvips did not start");
        vips_cache_set_max(0);
        std::ifstream in(tiffPath, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (bytes.empty())
            throw std::runtime_error("no reference TIFF at " + tiffPath);
        m_size = bytes.size();
        m_pTiff = g_malloc(m_size);
        std::memcpy(m_pTiff, bytes.data(), m_size);
    }
    ~VipsReference() { g_free(m_pTiff); }
    bool WriteTiff(const std::string& path) const
    {
        std::ofstream out(path, std::ios::binary);
        out.write(static_cast<const char*>(m_pTiff), std::streamsize(m_size));
        return bool(out);
    }
    VipsReference(const VipsReference&) = delete;
    VipsReference& operator=(const VipsReference&) = delete;

    // One whole pass on `threads` threads; the JPEG's size.
    size_t Run(int threads) const
    {
        vips_concurrency_set(threads);
        VipsImage* in = nullptr;
        VipsImage* sharp = nullptr;
        VipsImage* rgb = nullptr;
        void* jpeg = nullptr;
        size_t size = 0;
        if (vips_tiffload_buffer(m_pTiff, m_size, &in, nullptr) != 0 ||
            vips_sharpen(in, &sharp, nullptr) != 0 ||
            vips_colourspace(sharp, &rgb, VIPS_INTERPRETATION_sRGB, nullptr) != 0 ||
            vips_jpegsave_buffer(rgb, &jpeg, &size, "Q", 90, nullptr) != 0)
            throw std::runtime_error(vips_error_buffer());
        g_free(jpeg);
        g_object_unref(rgb);
        g_object_unref(sharp);
        g_object_unref(in);
        return size;
    }

private:
    void* m_pTiff = nullptr;
    size_t m_size = 0;
};

} // namespace bench
