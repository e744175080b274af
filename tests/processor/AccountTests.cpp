/*
 * These tests cover how the processor keeps an account, made of a server URL, a session token and
 * a user name: how it reads the account from a per-user settings file, saves it back, and carries
 * it in the host's state block. SetUp clears the settings folder and the service URL variable, so
 * each test starts with no file. Processors are built directly, and the tests check the getters,
 * the file as read back from disk, its permission bits and the raw bytes of state blocks. Helpers
 * build blocks byte by byte, so that malformed, hostile and edge-case blocks can be fed to
 * setStateInformation. The last test checks that a shared all-users file is read as a fallback and
 * left untouched.
 */
#include "processor/ProcessorTestSupport.h"
#include "processor/HostileXml.h"
#include "client/ServiceAddress.h"
#include "support/SettingsFileOnDisk.h"

#include <sys/stat.h>

using namespace kelvaron::test;

namespace
{
    juce::File settingsFile()
    {
        // The per-user file lives under the sandbox home's .config folder, so the tests never
        // touch the real user's settings.
        return pluginSettingsFileIn (getSandboxHome().getChildFile (".config"));
    }

    SettingsValues readSettingsFromDisk()
    {
        const auto contents = readSettingsFile (settingsFile());

        // The properties root is checked only when the file parsed; a missing file skips the
        // check.
        if (contents.parsed)
            EXPECT_TRUE (contents.hasPropertiesRoot);

        return contents.values;
    }

    void writeSettingsToDisk (const SettingsValues& values)
    {
        ASSERT_TRUE (writeSettingsFile (settingsFile(), values));
    }

    // The built-in address after the client's own normalisation, so comparisons don't depend on
    // how the built-in text is spelled.
    juce::String normalisedBuiltInAddress()
    {
        ApiClient client;
        client.setServerUrl (kelvaron::getBuiltInServiceUrl());
        return client.getServerUrl();
    }

    mode_t permissionsOf (const juce::File& f)
    {
        struct stat info {};
        EXPECT_EQ (::stat (f.getFullPathName().toRawUTF8(), &info), 0) << f.getFullPathName();
        // The mask keeps the permission and special bits and drops the file-type bits, so a result
        // can be compared with 0600 directly. If stat fails, the zeroed struct makes this return
        // 0.
        return info.st_mode & 07777;
    }

    juce::MemoryBlock stateOf (KelvaronAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    /** A host state block with the framework's header around any text. */
    juce::MemoryBlock blockWithText (const juce::String& text, int lengthField)
    {
        juce::MemoryOutputStream out;
        // writeInt writes little-endian. The length field is written as given, so tests can make
        // it disagree with the text that follows.
        out.writeInt (0x21324356);
        out.writeInt (lengthField);
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        // With the trailing zero, a well-formed block is exactly 9 bytes longer than its text.
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    juce::MemoryBlock blockWithText (const juce::String& text)
    {
        // The length is counted in UTF-8 bytes, not characters, so a two-byte letter counts 2.
        return blockWithText (text, (int) text.getNumBytesAsUTF8());
    }

    /** A block around raw bytes (which need not be UTF-8): with the framework's zero byte after
        them, or ending right after them with the length field counting to the end. */
    juce::MemoryBlock blockWithBytes (const std::string& bytes, bool zeroAfterText)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) bytes.size());
        out.write (bytes.data(), bytes.size());

        // Without the zero byte, nothing follows the text, so any read past the stated length
        // leaves the block.
        if (zeroAfterText)
            out.writeByte (0);

        return out.getMemoryBlock();
    }

    struct Account
    {
        juce::String url, token, name;
    };

    Account accountOf (KelvaronAudioProcessor& p)
    {
        // The URL comes from the client, which holds the normalised form rather than the text kept
        // in the file.
        return { p.apiClient.getServerUrl(), p.apiClient.getSessionToken(), p.getUsername() };
    }

    void expectAccount (KelvaronAudioProcessor& p, const Account& expected, const char* what)
    {
        const auto actual = accountOf (p);
        EXPECT_EQ (actual.url, expected.url) << what;
        EXPECT_EQ (actual.token, expected.token) << what;
        EXPECT_EQ (actual.name, expected.name) << what;
    }

    struct AccountTest : public ::testing::Test
    {
        void SetUp() override
        {
            ::unsetenv ("KELVARON_SERVICE_URL");
            // Removing the whole folder, not just the file, lets the tests see the processor
            // create it and set its permissions.
            settingsFile().getParentDirectory().deleteRecursively();
        }
    };
}

//==============================================================================
TEST_F (AccountTest, WithoutASettingsFileStartsSignedOutAndWritesTheDefaultsOnDestruction)
{
    {
        KelvaronAudioProcessor p;
        // With no file, the client starts at the built-in address, and both the token and the name
        // are empty.
        EXPECT_EQ (p.apiClient.getServerUrl(), normalisedBuiltInAddress());
        EXPECT_TRUE (p.getSessionToken().isEmpty());
        EXPECT_TRUE (p.getUsername().isEmpty());
        EXPECT_EQ (p.getSettingsFile()->getFile(), settingsFile());
        EXPECT_FALSE (settingsFile().exists()) << "nothing is written before there is something to write";
    }

    // After destruction the file holds exactly three keys, all at their defaults.
    const auto values = readSettingsFromDisk();
    EXPECT_EQ (values.size(), 3u);
    EXPECT_EQ (values.at ("serverUrl"), normalisedBuiltInAddress());
    EXPECT_EQ (values.at ("sessionToken"), "");
    EXPECT_EQ (values.at ("username"), "");
}

TEST_F (AccountTest, SettingsFileAndItsFolderAreReadableByTheOwnerOnly)
{
    // A folder left with open permissions (older install, or made by hand) is closed too.
    settingsFile().getParentDirectory().createDirectory();
    ::chmod (settingsFile().getParentDirectory().getFullPathName().toRawUTF8(), 0755);

    KelvaronAudioProcessor p;
    p.setSessionToken ("secret-token");
    EXPECT_EQ (permissionsOf (settingsFile()), 0600);
    EXPECT_EQ (permissionsOf (settingsFile().getParentDirectory()), 0700);

    // Every later save writes a new file: it must come out private again.
    ::chmod (settingsFile().getFullPathName().toRawUTF8(), 0644);
    p.setUsername ("someone");
    EXPECT_EQ (permissionsOf (settingsFile()), 0600);
    EXPECT_EQ (readSettingsFromDisk().at ("username"), "someone");

    // Deleting the whole folder checks that a later save recreates both the folder and the file
    // with owner-only rights.
    settingsFile().getParentDirectory().deleteRecursively();
    p.setServerUrl ("http://127.0.0.1:1");
    EXPECT_EQ (permissionsOf (settingsFile()), 0600);
    EXPECT_EQ (permissionsOf (settingsFile().getParentDirectory()), 0700);
}

TEST_F (AccountTest, StoredAccountIsReadAtConstruction)
{
    // The stored URL still has a path and a trailing slash; the expected account below shows the
    // client keeps only scheme, host and port.
    writeSettingsToDisk ({ { "serverUrl", "http://127.0.0.1:8123/ignored/path/" },
                           { "sessionToken", "tok-1" },
                           { "username", "ada" } });

    KelvaronAudioProcessor p;
    expectAccount (p, { "http://127.0.0.1:8123", "tok-1", "ada" }, "from file");
    EXPECT_EQ (p.getSessionToken(), "tok-1");
}

TEST_F (AccountTest, EachSetterSavesAtOnceAndTouchesOnlyWhatItNames)
{
    writeSettingsToDisk ({ { "serverUrl", "http://127.0.0.1:8123" }, { "sessionToken", "t0" }, { "username", "u0" } });
    KelvaronAudioProcessor p;

    p.setUsername ("grace");
    expectAccount (p, { "http://127.0.0.1:8123", "t0", "grace" }, "setUsername");
    EXPECT_EQ (readSettingsFromDisk().at ("username"), "grace");

    p.setSessionToken ("t1");
    expectAccount (p, { "http://127.0.0.1:8123", "t1", "grace" }, "setSessionToken");
    EXPECT_EQ (readSettingsFromDisk().at ("sessionToken"), "t1");

    // The file keeps the text as given; the client keeps only scheme, host and port.
    p.setServerUrl ("  https://example.test:9443/app/sub/  ");
    EXPECT_EQ (p.apiClient.getServerUrl(), "https://example.test:9443");
    EXPECT_EQ (readSettingsFromDisk().at ("serverUrl"), "  https://example.test:9443/app/sub/  ");

    // Signing out: token and name emptied in the file at once, the address stays.
    p.setSessionToken ({});
    p.setUsername ({});
    const auto values = readSettingsFromDisk();
    EXPECT_EQ (values.at ("sessionToken"), "");
    EXPECT_EQ (values.at ("username"), "");
    EXPECT_EQ (values.at ("serverUrl"), "  https://example.test:9443/app/sub/  ");
}

TEST_F (AccountTest, FailedSaveKeepsTheValuesForTheNextSave)
{
    KelvaronAudioProcessor p;

    // A folder where the file should be: the save fails, quietly.
    ASSERT_TRUE (settingsFile().createDirectory());
    p.setUsername ("waiting");
    // The directory survives the failed save, and the new name is still held in memory.
    EXPECT_TRUE (settingsFile().isDirectory());
    EXPECT_EQ (p.getUsername(), "waiting");

    ASSERT_TRUE (settingsFile().deleteRecursively());
    // This save writes the whole set, so the name that failed to save earlier reaches the file
    // too.
    p.setSessionToken ("later");

    const auto values = readSettingsFromDisk();
    EXPECT_EQ (values.at ("username"), "waiting");
    EXPECT_EQ (values.at ("sessionToken"), "later");
    EXPECT_EQ (permissionsOf (settingsFile()), 0600);
}

TEST_F (AccountTest, DestructionWritesTheNormalisedAddressAndRewritesOnlyOnChange)
{
    {
        KelvaronAudioProcessor p;
        p.setServerUrl ("https://example.test/app/");
        EXPECT_EQ (readSettingsFromDisk().at ("serverUrl"), "https://example.test/app/");
    }
    // On destruction the file's address is rewritten in the client's normalised form, without the
    // path or the trailing slash.
    EXPECT_EQ (readSettingsFromDisk().at ("serverUrl"), "https://example.test");

    // Same values as the file: a processor's life (also a short-lived one, as the host's
    // compatibility query makes) leaves the file as it was, byte for byte.
    const auto before = settingsFile().loadFileAsString() + "<!-- marker a rewrite would drop -->";
    ASSERT_TRUE (settingsFile().replaceWithText (before));
    const auto onDisk = settingsFile().loadFileAsString();
    ASSERT_TRUE (onDisk.contains ("marker"));
    {
        // createPluginFilter makes the processor the way a plug-in wrapper does, and it is
        // destroyed at once.
        std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    }
    EXPECT_EQ (settingsFile().loadFileAsString(), onDisk);
}

TEST_F (AccountTest, StateBlockHasTheFrameworkLayout)
{
    writeSettingsToDisk ({ { "serverUrl", "http://127.0.0.1:8123" }, { "sessionToken", "tok \"&<x>" }, { "username", juce::String::fromUTF8 ("Zo\xc3\xab") } });
    KelvaronAudioProcessor p;
    const auto block = stateOf (p);
    const auto* bytes = static_cast<const char*> (block.getData());

    // Eight header bytes plus the trailing zero make 9, so any block carrying text is larger than
    // that.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::string (bytes, 4), "VC2!");
    // The length field counts only the text: the total size minus 4 magic bytes, 4 length bytes
    // and the zero byte.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = juce::String::fromUTF8 (bytes + 8, (int) block.getSize() - 9);
    // The quote, ampersand and angle brackets become named entities, and the non-ASCII letter
    // becomes a numeric reference, since U+00EB is 235.
    EXPECT_EQ (text, juce::String::fromUTF8 ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <KelvaronState serverUrl=\"http://127.0.0.1:8123\" "
                                              "sessionToken=\"tok &quot;&amp;&lt;x&gt;\" username=\"Zo&#235;\"/>"));
}

TEST_F (AccountTest, StateRoundTripsBetweenProcessors)
{
    writeSettingsToDisk ({ { "serverUrl", "http://127.0.0.1:8123" }, { "sessionToken", "tok-A" }, { "username", "alice" } });
    juce::MemoryBlock block;
    {
        KelvaronAudioProcessor a;
        // The first processor is destroyed before the file is rewritten, so only the block carries
        // its account forward.
        block = stateOf (a);
    }

    writeSettingsToDisk ({ { "serverUrl", "http://127.0.0.1:9999" }, { "sessionToken", "tok-B" }, { "username", "bob" } });
    {
        KelvaronAudioProcessor b;
        b.setStateInformation (block.getData(), (int) block.getSize());
        expectAccount (b, { "http://127.0.0.1:8123", "tok-A", "alice" }, "restored");

        // Only the user name reaches the file at once; address and token wait for destruction.
        const auto values = readSettingsFromDisk();
        EXPECT_EQ (values.at ("username"), "alice");
        EXPECT_EQ (values.at ("sessionToken"), "tok-B");
        EXPECT_EQ (values.at ("serverUrl"), "http://127.0.0.1:9999");

        // Saving after the restore gives back the same bytes, so for this block restore and save
        // are exact inverses.
        EXPECT_EQ (stateOf (b), block);
    }

    // Destroying the restored processor saves the token and address it got from the block.
    const auto values = readSettingsFromDisk();
    EXPECT_EQ (values.at ("sessionToken"), "tok-A");
    EXPECT_EQ (values.at ("serverUrl"), "http://127.0.0.1:8123");
}

TEST_F (AccountTest, MalformedStateBlocksChangeNothing)
{
    writeSettingsToDisk ({ { "serverUrl", "http://127.0.0.1:8123" }, { "sessionToken", "keep" }, { "username", "kept" } });
    KelvaronAudioProcessor p;
    const Account before { "http://127.0.0.1:8123", "keep", "kept" };
    const auto fileBefore = settingsFile().loadFileAsString();

    const juce::String good ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <KelvaronState serverUrl=\"http://x\" sessionToken=\"t\" username=\"u\"/>");

    // withMagic overwrites the first four bytes, and truncated cuts a block down to n bytes.
    auto withMagic = [] (juce::MemoryBlock b, const char* magic) { std::memcpy (b.getData(), magic, 4); return b; };
    auto truncated = [] (juce::MemoryBlock b, size_t n) { b.setSize (n); return b; };

    struct Case { juce::String what; juce::MemoryBlock block; };
    // In the last case, the tag text up to and including the opening quote is 18 bytes. Cutting at
    // 8 + 19 keeps the header and one more byte, the lead byte of a two-byte letter, which is left
    // without its continuation byte.
    const Case cases[] = {
        { "empty",                     {} },
        { "8 bytes only",              truncated (blockWithText (good), 8) },
        { "wrong magic",               withMagic (blockWithText (good), "VC3!") },
        { "magic in wrong byte order", withMagic (blockWithText (good), "!2CV") },
        { "length 0",                  blockWithText (good, 0) },
        { "negative length",           blockWithText (good, -5) },
        { "not XML",                   blockWithText ("this is not xml at all") },
        { "text ends at once",         blockWithText (juce::String(), 10) },
        { "other root element",        blockWithText ("<OtherState serverUrl=\"http://x\" sessionToken=\"t\" username=\"u\"/>") },
        { "element never closed",      blockWithText ("<KelvaronState serverUrl=\"http://x\">") },
        { "mismatched tags",           blockWithText ("<KelvaronState serverUrl=\"http://x\"><a></KelvaronState>") },
        { "declaration only",          blockWithText (juce::String ("<?xml version=\"1.0\"?>")) },
        { "invalid UTF-8 at the end",  truncated (blockWithText (juce::String::fromUTF8 ("<KelvaronState a=\"\xc3\xa9\"/>")), 8 + 19) },
    };

    for (const auto& c : cases)
    {
        // All cases run on the same processor, so a case that changed anything would also make
        // every later case fail.
        p.setStateInformation (c.block.getData(), (int) c.block.getSize());
        expectAccount (p, before, c.what.toRawUTF8());
        // The file is compared byte for byte, so even a rewrite with the same values counts as a
        // change.
        EXPECT_EQ (settingsFile().loadFileAsString(), fileBefore) << c.what;
    }

    // A null pointer with a nonzero size must be refused before anything is read.
    p.setStateInformation (nullptr, 100);
    expectAccount (p, before, "null data");
}

TEST_F (AccountTest, HostileStateBlocksAreIgnoredWithoutHarm)
{
    writeSettingsToDisk ({ { "serverUrl", "http://127.0.0.1:8123" }, { "sessionToken", "keep" }, { "username", "kept" } });
    KelvaronAudioProcessor p;
    const Account before { "http://127.0.0.1:8123", "keep", "kept" };
    const auto fileBefore = settingsFile().loadFileAsString();

    for (const auto& c : hostileXmlAround ("KelvaronState", "username"))
    {
        // Each hostile text is tried twice: once with the trailing zero and once with the block
        // ending at its last text byte.
        for (const auto zeroAfterText : { true, false })
        {
            // Each block is a heap copy of exactly its size, so that a read past it is caught
            // by the address sanitizer.
            const auto block = blockWithBytes (c.text, zeroAfterText);
            p.setStateInformation (block.getData(), (int) block.getSize());

            // The suffix lets the two variants of the same case be told apart in failure messages.
            const auto what = juce::String (c.what) + (zeroAfterText ? "" : ", no zero byte");
            expectAccount (p, before, what.toRawUTF8());
            EXPECT_EQ (settingsFile().loadFileAsString(), fileBefore) << what;
        }
    }
}

TEST_F (AccountTest, EveryTextTheWriterEscapesRestoresUnchanged)
{
    // Texts arrive from the service and from other hosts' projects: whatever the block writer
    // escapes (quotes, markup, line breaks, control characters) must come back as it was, both
    // from the block and from the settings file that the restore writes.
    const juce::String texts[] = {
        "plain",
        "quotes \" and ' and & and <markup/>",
        "<a b=\"1\"/>",
        "line\nbreak\r\ttab",
        juce::String::charToString (1) + juce::String::charToString (0x1f) + "controls",
        juce::String::fromUTF8 ("Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x8e\xb5"),
        "  leading and trailing spaces  ",
    };

    // Each text makes a full trip through three fresh processors: one writes the block, one
    // restores it, and one reads the file the restore saved.
    for (const auto& text : texts)
    {
        juce::MemoryBlock block;
        {
            KelvaronAudioProcessor a;
            a.setSessionToken (text);
            a.setUsername (text);
            block = stateOf (a);
        }

        KelvaronAudioProcessor b;
        // The second processor starts from different values, so a restore that did nothing would
        // fail.
        b.setSessionToken ("other");
        b.setUsername ("other");
        b.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (b.getSessionToken(), text);
        EXPECT_EQ (b.getUsername(), text);

        // The restore saved the name to the file at once, so this third processor reads it back at
        // construction.
        KelvaronAudioProcessor fromFile;
        EXPECT_EQ (fromFile.getUsername(), text) << "read back from the settings file";
    }
}

TEST_F (AccountTest, RestoreReadsUpToTheDataOrAZeroByteAndFollowsTheCaseRules)
{
    KelvaronAudioProcessor p;
    const juce::String head ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> ");

    struct Case { const char* what; juce::MemoryBlock block; Account expected; };
    const Case cases[] = {
        { "length field beyond the data",
          blockWithText (head + "<KelvaronState serverUrl=\"http://a:1\" sessionToken=\"ta\" username=\"ua\"/>", 100000),
          { "http://a:1", "ta", "ua" } },
        { "zero byte inside the text ends it",
          [&] { auto b = blockWithText (head + "<KelvaronState serverUrl=\"http://b:2\" sessionToken=\"tb\" username=\"ub\"/>");
                // The appended bytes come after the zero byte, and the length is rewritten to
                // cover them, so only the zero byte can end the text here.
                b.append ("<garbage", 8);
                auto* length = static_cast<char*> (b.getData()) + 4;
                const auto longer = (juce::uint32) b.getSize() - 8;
                std::memcpy (length, &longer, 4);
                return b; }(),
          { "http://b:2", "tb", "ub" } },
        { "tag in other letter case",
          blockWithText ("<kelvaronSTATE serverUrl=\"http://c:3/x/\" sessionToken=\"tc\" username=\"uc\"/>"),
          { "http://c:3", "tc", "uc" } },
        { "attribute names compared exactly",
          blockWithText ("<KelvaronState ServerUrl=\"http://d:4\" sessiontoken=\"td\" userName=\"ud\"/>"),
          { normalisedBuiltInAddress(), "", "" } },
        { "no attributes resets the account",
          blockWithText ("<KelvaronState/>"),
          { normalisedBuiltInAddress(), "", "" } },
    };

    for (const auto& c : cases)
    {
        // Every case starts from the same previous values, so a case passes only if the restore
        // sets all three.
        p.setServerUrl ("http://previous:1");
        p.setSessionToken ("previous");
        p.setUsername ("previous");

        p.setStateInformation (c.block.getData(), (int) c.block.getSize());
        expectAccount (p, c.expected, c.what);
        // Each restore saves the user name to the file at once, so the file matches the name in
        // memory.
        EXPECT_EQ (readSettingsFromDisk().at ("username"), c.expected.name) << c.what;
    }
}

TEST_F (AccountTest, AllUsersFileIsAFallbackThatIsNeverWritten)
{
    KelvaronAudioProcessor probe;
    // The per-user settings carry a fallback property set; it must be a SettingsFile pointing at a
    // different file.
    auto* allUsers = dynamic_cast<SettingsFile*> (probe.getSettingsFile()->getFallbackPropertySet());
    ASSERT_NE (allUsers, nullptr);
    const auto common = allUsers->getFile();
    ASSERT_NE (common, settingsFile());

    // Only where the test can create it without disturbing a real one; it removes exactly
    // the folders it made.
    juce::Array<juce::File> madeFolders;
    // The loop collects every missing folder above the shared file, deepest first, stopping at the
    // first one that exists or at the root. Because cleanUp deletes them in this order, each
    // folder is already empty when it is removed.
    for (auto dir = common.getParentDirectory(); ! dir.exists() && dir != dir.getParentDirectory(); dir = dir.getParentDirectory())
        madeFolders.add (dir);

    // An existing shared file is left alone, and the test is skipped, as it is when the folder
    // cannot be made.
    if (common.exists() || ! common.getParentDirectory().createDirectory())
        GTEST_SKIP() << "cannot set up " << common.getFullPathName();

    const auto cleanUp = [&]
    {
        common.deleteFile();
        for (auto& dir : madeFolders)
            dir.deleteFile();
    };

    const juce::String shared ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                               "  <VALUE name=\"serverUrl\" val=\"http://127.0.0.1:7777/shared/\"/>\n"
                               "  <VALUE name=\"username\" val=\"everyone\"/>\n</PROPERTIES>\n");
    ASSERT_TRUE (common.replaceWithText (shared));
    const auto sharedOnDisk = common.loadFileAsString();
    // Both the content and the modification time are kept, so even a rewrite with identical text
    // would be caught.
    const auto sharedModified = common.getLastModificationTime();
    // The user file holds only a name, so the address has to come from the shared file.
    writeSettingsToDisk ({ { "username", "mine" } });

    {
        KelvaronAudioProcessor p;
        EXPECT_EQ (p.apiClient.getServerUrl(), "http://127.0.0.1:7777");   // missing from the user file
        EXPECT_EQ (p.getUsername(), "mine");                               // the user file wins
        p.setSessionToken ("t");
        p.setUsername ("changed");
        p.setServerUrl ("http://127.0.0.1:1");
    }

    const auto after = common.loadFileAsString();
    const auto afterModified = common.getLastModificationTime();
    // Content and time are captured before cleanUp removes the shared file, so the checks compare
    // the captured copies.
    cleanUp();

    EXPECT_EQ (after, sharedOnDisk);
    EXPECT_EQ (afterModified, sharedModified);
    EXPECT_EQ (readSettingsFromDisk().at ("username"), "changed");
}
