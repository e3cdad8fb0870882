// Shared between the loading (picformats.cpp) and saving (save.cpp) halves
// of plexa.picformats.
#pragma once

#include "plexa/ref.hpp"

#include <cstddef>
#include <cstring>

namespace plexa::picformats {

// save_extended(surface, file, namehint=''): a new reference to None.
PyObject* save_extended(PyObject* module, PyObject* args, PyObject* kwargs);

inline constexpr const char save_extended_doc[] =
    "save_extended(surface, file, namehint='')\n--\n\n" "save_extended(surface, file, namehint='') -> None\n"
    "Save a png/jpg image to file (or file-like object).";

// PyArg_ParseTupleAndKeywords wants char**, though it never writes to it.
template <std::size_t N>
char** keywords(const char* (&list)[N]) noexcept
{
    return const_cast<char**>(list);
}

// The text after the last '.', or the whole name when it holds none.
inline const char* after_last_dot(const char* name) noexcept
{
    const char* dot = std::strrchr(name, '.');
    return dot != nullptr ? dot + 1 : name;
}

}  // namespace plexa::picformats
