#pragma once
// The font libraries (FreeType, HarfBuzz with its subsetter, fontconfig) are loaded when an
// export first needs one, not when the process starts: most runs never write a PDF, and these
// libraries with what they bring along are half of the program's shared libraries. Their
// functions keep their own names here (font_libraries.cpp forwards each one the writer calls),
// so the font code calls them as usual once the library is ready.

namespace cv::pdf {

enum class FontLibrary { freetype, harfbuzz, fontconfig };

// Whether the library is loaded, loading it on the first call that needs it; false when it cannot
// be loaded (not installed, or without a function the writer calls), which stays so for the
// process. Memory that runs short while it loads throws std::bad_alloc and is not remembered: the
// next call tries again. Until this has answered true for a library, none of its functions may
// be called.
bool font_library_ready(FontLibrary lib);

}  // namespace cv::pdf
