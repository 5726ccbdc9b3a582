// SPDX-License-Identifier: GPL-2.0-or-later
// The owned handle of a loaded library: exports found with the types of the watch library's header, the
// library unloaded exactly when its last owner goes, and a file that does not load said why.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "hookling/hookling.h"
#include "platform/SharedLibrary.h"

namespace {

bool loaded(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

TEST(SharedLibrary, IsUnloadedWhenItsLastOwnerGoesAndNotBefore) {
    ASSERT_FALSE(loaded(NO_KB_HOOK_LIBRARY));
    {
        platform::SharedLibrary library = platform::SharedLibrary::load(NO_KB_HOOK_LIBRARY);
        ASSERT_TRUE(library);
        const auto end = library.find<decltype(EndMouseHook)>("EndMouseHook");
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end(), 1);
        EXPECT_EQ(library.find<decltype(StartKBHook)>("StartKBHook"), nullptr);

        platform::SharedLibrary owner = std::move(library);
        EXPECT_EQ(library, nullptr);
        EXPECT_EQ(library.find<decltype(EndMouseHook)>("EndMouseHook"), nullptr);
        EXPECT_TRUE(loaded(NO_KB_HOOK_LIBRARY));

        // Given another library, the owner lets go of the first at once.
        owner = platform::SharedLibrary::load("libm.so.6");
        ASSERT_TRUE(owner);
        EXPECT_FALSE(loaded(NO_KB_HOOK_LIBRARY));
        owner = platform::SharedLibrary::load(NO_KB_HOOK_LIBRARY);
        EXPECT_TRUE(loaded(NO_KB_HOOK_LIBRARY));
    }
    EXPECT_FALSE(loaded(NO_KB_HOOK_LIBRARY));
}

TEST(SharedLibrary, AFileThatDoesNotLoadSaysWhyAndHasNoExports) {
    std::string why;
    const platform::SharedLibrary library =
        platform::SharedLibrary::load("/nonexistent folder/libx.so", &why);
    EXPECT_EQ(library, nullptr);
    EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
    EXPECT_EQ(library.find<decltype(EndKBHook)>("EndKBHook"), nullptr);
}

}  // namespace
