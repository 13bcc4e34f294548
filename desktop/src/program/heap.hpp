#pragma once
// The C library's heap, set up for a program that allocates and frees whole images.

namespace cv::app {

// Called first thing in the process, before any other thread exists. Every allocation is then
// served from one heap that keeps its free memory (allocations up to 32 MiB, which would otherwise
// each be a mapping of their own, returned at once and faulted in page by page on the next use)
// and whose first 512 MiB (an eighth of the address space where that is limited) are backed by
// large pages where the system offers them. An import and a chart generation write tens of
// megabytes of fresh buffers, and opening a project of a million paint edits some 250 MiB of small
// records; a page fault costs several microseconds, and backed by small pages most of their time
// went to the kernel serving faults. Free memory at the top of the heap is returned to the system
// beyond that part and 64 MiB more. Nothing else changes: an allocation that finds no room still
// fails as before.
void prepare_heap();

}  // namespace cv::app
