#pragma once
// The C library's heap, set up for a program that allocates and frees whole images.

namespace cv::app {

// Called first thing in the process, before any other thread exists. Every allocation is then
// served from one heap that keeps its free memory (allocations up to 32 MiB, which would otherwise
// each be a mapping of their own, returned at once and faulted in page by page on the next use)
// and whose first 64 MiB are backed by large pages where the system offers them. An import and a
// chart generation write tens of megabytes of fresh buffers, and a page fault costs several
// microseconds; backed by small pages most of their time went to the kernel serving faults.
// Nothing else changes: an allocation that finds no room still fails as before.
void prepare_heap();

// Called first of all, before `prepare_heap`: starts the program once more, with nothing else
// changed, when the C library has not been told to back every part of its heap with large pages
// (a setting it reads only when a process starts); the mark above covers only the first 64 MiB.
// Opening a project of a million paint edits writes some 250 MiB of small records into fresh
// memory, and served by small pages half of that time went to faults. The restarted program takes
// back the environment it was started with, so the programs it starts see nothing of it. Nothing
// is done where the system offers no large pages, under the address sanitizer (which keeps a heap
// of its own), or when the restart cannot be made (the program then goes on as it is).
void restart_with_large_pages();

}  // namespace cv::app
