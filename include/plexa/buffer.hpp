// The extended buffer record shared by base's buffer slots and arrayport.
#pragma once

#include "plexa/compat.h"

namespace plexa {

struct ExtendedBuffer;
using BufferRelease = void (*)(ExtendedBuffer*);
// Fills a record from an object: 0 on success, nonzero with an exception.
using BufferGetter = int (*)(PyObject*, ExtendedBuffer*, int);

// `view` comes first, so a record serves wherever a Py_buffer* is expected.
struct ExtendedBuffer {
    Py_buffer view;
    PyObject* consumer;  // not owned: whoever the record is held for
    BufferRelease release_callback;
};

}  // namespace plexa
