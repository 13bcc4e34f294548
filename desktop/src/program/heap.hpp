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

}  // namespace cv::app
