// Draws Rawbench's icon into an icon theme folder:
//
//   rb_icongen <theme folder> <icon name>   writes <theme folder>/<n>x<n>/apps/<icon name>.png
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "IconPainter.h"
#include "SkinPainter.h"

namespace
{

// Paints the icon at each size in kRawbenchIconSizes and writes it as a PNG below the theme
// folder. Folders are made from the top down, as mkdir creates one level at a time, and an
// existing path counts as made so the tool can run again.
bool MakeFolder(const std::string& path)
{
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: rb_icongen <theme folder> <icon name>\n");
        return 2;
    }
    const std::string theme = argv[1];
    const std::string file = std::string(argv[2]) + ".png";
    if (!MakeFolder(theme))
        return 1;
    for (int size : kRawbenchIconSizes) {
        const std::string folder = theme + "/" + std::to_string(size) + "x" + std::to_string(size);
        const std::string path = folder + "/apps/" + file;
        // Evaluation runs left to right, so both folders exist before the write. A failure stops
        // the run but keeps the sizes already written.
        if (!MakeFolder(folder) || !MakeFolder(folder + "/apps") ||
            !WriteSkinPng(path, FSkinImage{file, size, size, PaintRawbenchIcon(size).rgba})) {
            std::fprintf(stderr, "rb_icongen: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
