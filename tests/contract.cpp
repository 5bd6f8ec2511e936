// The shape of the program's class and functions, checked when the tests are
// built. This unit is compiled, never linked or run: it includes the
// program's own source, so a change to that source that breaks the
// demonstration's premise breaks the tests' build.
//
// The output tests see what a run writes; they cannot see a copy constructor
// that copies silently, or a default constructor nothing calls. Both would
// make the program a different lesson: its copies are silent only because the
// compiler makes them, and each CopyTest is either announced by its
// constructor or copied from one that was.

#include <cstdint>
#include <type_traits>

// NOLINTNEXTLINE(bugprone-suspicious-include): the program is one source unit
#include "returnCopyTest.cpp"

// Copied as the compiler copies it: no copy constructor, copy assignment or
// destructor written by hand. The compiler's own are trivial: its copies copy
// i member by member and write nothing, its destructor does nothing. One
// declared "= default" is the compiler's own too, and passes: no type trait
// tells it from one never declared. Trivially copyable alone would also allow
// a deleted copy constructor or assignment.
static_assert(
    std::is_trivially_copyable<CopyTest>::value &&
        std::is_trivially_copy_constructible<CopyTest>::value &&
        std::is_trivially_copy_assignable<CopyTest>::value,
    "CopyTest must have no copy constructor, copy assignment or destructor written by hand");

// Made from an int, and in no other way but by copying.
static_assert(std::is_constructible<CopyTest, int>::value, "CopyTest is made from an int");
static_assert(!std::is_default_constructible<CopyTest>::value,
              "CopyTest must have no default constructor");

// The size, alignment and layout of one signed 32-bit integer, and nothing
// more. The member itself is private, so its type is not checked here; a
// change to it meets -Wconversion or -Wsign-conversion in the source.
static_assert(sizeof(CopyTest) == sizeof(std::int32_t) &&
                  alignof(CopyTest) == alignof(std::int32_t) &&
                  std::is_standard_layout<CopyTest>::value && !std::is_polymorphic<CopyTest>::value,
              "CopyTest has the size and layout of one 32-bit integer");

// set changes the object it is called on and returns it; print is const.
static_assert(std::is_same<decltype(&CopyTest::set), CopyTest& (CopyTest::*)(int)>::value,
              "CopyTest::set takes an int and returns CopyTest&");
static_assert(std::is_same<decltype(&CopyTest::print), void (CopyTest::*)(int) const>::value,
              "CopyTest::print takes an int, returns nothing, and is const");

// f returns by value, so its caller gets a copy of the global ct.
static_assert(std::is_same<decltype(&f), CopyTest (*)()>::value,
              "f takes nothing and returns a CopyTest by value");
static_assert(std::is_same<decltype(ct), CopyTest>::value, "ct is a CopyTest object");
