// The heap of a command that receives a large listing.
#pragma once

// A listing of tens of thousands of records fills tens of megabytes within a moment. Where the system gives huge pages
// to those who ask, that takes one page fault where it would take five hundred. Call it first thing.
void keepHeapInHugePages();
