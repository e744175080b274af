// Reads the VST3 factory of the built module directly, as a host's scanner does: the vendor
// information and the three classes with their identifiers.

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include "HostTestSupport.h"

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ipluginbase.h>

#include <dlfcn.h>

namespace
{
    // One row of the expected class table: the category and sub-category strings a class must
    // report, and the value its class ID must carry in its second word.
    struct ExpectedClass
    {
        const char* category;
        const char* subCategories;
        Steinberg::uint32 kind;
    };

    // Packs four characters into one word with the first in the top byte, so "ABCD" gives
    // 0x41424344. The casts to unsigned char keep a character above 0x7F from sign-extending into
    // the upper bits.
    constexpr Steinberg::uint32 fourCC (const char c[5])
    {
        return ((Steinberg::uint32) (unsigned char) c[0] << 24) | ((Steinberg::uint32) (unsigned char) c[1] << 16)
             | ((Steinberg::uint32) (unsigned char) c[2] << 8)  |  (Steinberg::uint32) (unsigned char) c[3];
    }
}

TEST (VST3Factory, OffersTheThreeClassesWithTheirIdentity)
{
    const auto binary = kelvaron::hosttest::moduleLibraryOf (kelvaron::hosttest::bundleFromEnvironment());
    ASSERT_TRUE (binary.existsAsFile()) << binary.getFullPathName();

    // RTLD_NOW resolves every symbol while loading, so an unresolved import fails here and not in
    // the middle of the test. RTLD_LOCAL keeps the module's symbols out of the global namespace.
    void* handle = ::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << ::dlerror();

    using EntryFn = bool (*) (void*);
    using ExitFn = bool (*)();
    using FactoryFn = Steinberg::IPluginFactory* (*)();

    auto moduleEntry = reinterpret_cast<EntryFn> (::dlsym (handle, "ModuleEntry"));
    auto moduleExit = reinterpret_cast<ExitFn> (::dlsym (handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryFn> (::dlsym (handle, "GetPluginFactory"));
    ASSERT_TRUE (moduleEntry != nullptr && moduleExit != nullptr && getFactory != nullptr);
    // The module is entered with its own handle before the factory is fetched, the order a host's
    // scanner follows.
    ASSERT_TRUE (moduleEntry (handle));

    {
        auto* factory = getFactory();
        ASSERT_NE (factory, nullptr);

        Steinberg::PFactoryInfo info;
        ASSERT_EQ (factory->getFactoryInfo (&info), Steinberg::kResultOk);
        EXPECT_STREQ (info.vendor, "Kelvaron");
        EXPECT_TRUE (juce::String (info.url).startsWith ("https://")) << info.url;
        EXPECT_STREQ (info.email, "");
        EXPECT_EQ (info.flags, 16);

        Steinberg::IPluginFactory2* factory2 = nullptr;
        // queryInterface hands out a separate reference to the version-2 interface, which is why
        // both pointers are released at the end of the block.
        ASSERT_EQ (factory->queryInterface (Steinberg::IPluginFactory2::iid, reinterpret_cast<void**> (&factory2)),
                   Steinberg::kResultOk);

        // Row i is compared with class index i, so the factory must list its classes in this
        // order.
        const ExpectedClass expected[] = {
            { "Audio Module Class",         "Fx", 0x9182FAEB },
            { "Component Controller Class", "Fx", 0x1234ABCD },
            { "Plugin Compatibility Class", "",   0xC0DEF00D },
        };

        ASSERT_EQ (factory2->countClasses(), 3);

        for (int i = 0; i < 3; ++i)
        {
            Steinberg::PClassInfo2 c;
            ASSERT_EQ (factory2->getClassInfo2 (i, &c), Steinberg::kResultOk);

            EXPECT_STREQ (c.category, expected[i].category) << i;
            EXPECT_STREQ (c.name, "Kelvaron") << i;
            EXPECT_STREQ (c.subCategories, expected[i].subCategories) << i;
            EXPECT_STREQ (c.vendor, "Kelvaron") << i;
            EXPECT_STREQ (c.version, "1.0.0") << i;
            EXPECT_STREQ (c.sdkVersion, "VST 3.7.12") << i;
            EXPECT_EQ (c.cardinality, Steinberg::PClassInfo::kManyInstances) << i;
            EXPECT_EQ (c.classFlags, 0u) << i;

            // Compared word by word: the byte order of a class ID is the SDK's business.
            const auto id = Steinberg::FUID::fromTUID (c.cid);
            EXPECT_EQ (id.getLong1(), 0xABCDEF01u) << i;
            EXPECT_EQ (id.getLong2(), expected[i].kind) << i;
            // Words three and four are the same for every class; only the second word tells the
            // three classes apart.
            EXPECT_EQ (id.getLong3(), fourCC ("Kvrn")) << i;
            EXPECT_EQ (id.getLong4(), fourCC ("KvPl")) << i;
        }

        factory2->release();
        factory->release();
    }

    // ModuleExit runs only after both references are released at the end of the inner block, and
    // dlclose comes last because the function pointers point into the module.
    EXPECT_TRUE (moduleExit());
    ::dlclose (handle);
}
