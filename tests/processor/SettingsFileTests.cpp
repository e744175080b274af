/*
 * Checks the settings-file reader and writer against the framework's own properties file: the same
 * values must produce the same bytes and read back the same, and parse() must follow the
 * framework's rules for names and values. Damaged account files are moved aside with their bytes,
 * file kind and owner-only permissions intact, and the processor then starts signed out with the
 * built-in service address. Other tests cover a file that cannot be moved aside and a read-only
 * file, neither of which is ever overwritten, and owner-only permissions on saved files that leave
 * a shared folder's mode alone. Each test first wipes the account's config folder and works in its
 * own randomly named folder under the sandbox home.
 */
#include "processor/ProcessorTestSupport.h"
#include "processor/HostileXml.h"
#include "processor/SettingsFile.h"
#include "client/ServiceAddress.h"
#include "support/SettingsFileOnDisk.h"

#include <sys/stat.h>

using namespace kelvaron::test;

namespace
{
    // The processor's account settings file, as pluginSettingsFileIn places it under the sandbox
    // home's .config folder; the processor reads it from here when it is constructed.
    juce::File accountFile()
    {
        return pluginSettingsFileIn (getSandboxHome().getChildFile (".config"));
    }

    juce::File accountFileAside()
    {
        // The place a damaged account file is expected to end up: the same name with .bad added,
        // the pattern the stuck-file test blocks with a folder.
        return accountFile().getSiblingFile ("KelvaronPlugin.settings.bad");
    }

    mode_t permissionsOf (const juce::File& f)
    {
        struct stat info {};
        // A failed stat is recorded as a test failure naming the path, and the zeroed info then
        // yields 0. The 07777 mask drops the file-type bits, so a plain 0600 file compares equal
        // to 0600.
        EXPECT_EQ (::stat (f.getFullPathName().toRawUTF8(), &info), 0) << f.getFullPathName();
        return info.st_mode & 07777;
    }

    bool isPlainFile (const juce::File& f)
    {
        struct stat info {};
        // stat follows symbolic links, so a link to a regular file counts as plain; a pipe, a
        // folder or a missing path gives false.
        return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
    }

    /** The file's bytes; nothing for a pipe, which a read would wait on for ever. (A string,
        since the framework's comparison of two empty memory blocks is undefined.) */
    std::string bytesOf (const juce::File& f)
    {
        juce::MemoryBlock b;

        // Skipping anything that is not a regular file keeps the named-pipe case from blocking;
        // the pipe's bytes then compare as empty.
        if (isPlainFile (f))
            f.loadFileAsData (b);

        // An empty file and a non-file both give an empty string, so an empty damaged file still
        // matches its moved-aside copy.
        return b.isEmpty() ? std::string() : std::string (static_cast<const char*> (b.getData()), b.getSize());
    }

    /** Also an empty file (the framework's replaceWithData() deletes the file instead). */
    void writeBytes (const juce::File& f, const std::string& bytes)
    {
        // FileOutputStream appends to an existing file, so the file is deleted first; otherwise
        // bytes from an earlier case would remain. An empty string leaves a zero-byte file. A
        // failing ASSERT here returns from this helper only.
        f.deleteFile();
        juce::FileOutputStream out (f);
        ASSERT_TRUE (out.openedOk()) << f.getFullPathName();
        out.write (bytes.data(), bytes.size());
    }

    struct SettingsFileTest : public ::testing::Test
    {
        // Unsets KELVARON_SERVICE_URL so the environment cannot change the address the
        // damaged-file test compares against. Then it removes the account folder so no earlier
        // test's file is read, and creates this test's own folder.
        void SetUp() override
        {
            ::unsetenv ("KELVARON_SERVICE_URL");
            accountFile().getParentDirectory().deleteRecursively();
            // A random 64-bit suffix keeps each test's folder apart; the ASSERT ends the test if
            // the folder cannot be made.
            folder = getSandboxHome().getChildFile ("settings-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
            ASSERT_TRUE (folder.createDirectory());
        }

        void TearDown() override
        {
            folder.deleteRecursively();
        }

        SettingsFile::Options optionsFor (const juce::String& name) const
        {
            SettingsFile::Options o;
            o.file = folder.getChildFile (name);
            // -1 is the framework's value for no timed automatic save, so writes happen at
            // explicit save() calls and on destruction.
            o.millisecondsBeforeSaving = -1;
            return o;
        }

        juce::File folder;
    };

    /** The values as the framework's own properties file reads and writes them: the test's
        oracle, used on the test's own, harmless texts only. */
    juce::PropertiesFile::Options frameworkOptions()
    {
        juce::PropertiesFile::Options o;
        // Only the save delay is changed. The default XML storage format is what the byte
        // comparison relies on.
        o.millisecondsBeforeSaving = -1;
        return o;
    }
}

//==============================================================================
TEST_F (SettingsFileTest, WritesAndReadsExactlyWhatTheFrameworkWritesAndReads)
{
    struct Value { const char* key; juce::String value; };
    // Values that stress the XML writer: surrounding spaces; quotes, ampersand, angle brackets and
    // a CDATA end marker; non-ASCII UTF-8; line breaks and a tab; control characters; an empty
    // value; text that is itself XML; unclosed markup; and a key that differs from another only in
    // letter case.
    const Value values[] = {
        { "serverUrl",    "  https://example.test:9443/app/sub/  " },
        { "sessionToken", "tok \"&<x>' ]]>" },
        { "username",     juce::String::fromUTF8 ("Zo\xc3\xab \xf0\x9f\x8e\xb5") },
        { "breaks",       "a\nb\r\nc\td" },
        { "controls",     juce::String::charToString (1) + juce::String::charToString (0x1b) + juce::String::charToString (0xfffe) },
        { "empty",        "" },
        { "xml",          "<DEVICESETUP deviceType=\"ALSA\" audioDeviceRate=\"44100.0\"><X>text &amp; more</X></DEVICESETUP>" },
        { "almostXml",    "<not closed" },
        { "Username",     "keys differ from username only in letter case" },
    };

    const auto ours = folder.getChildFile ("ours.settings");
    const auto theirs = folder.getChildFile ("theirs.settings");
    {
        // The scope closes both objects before their bytes are read. Both get the same values in
        // the same order, so any difference in the output is the writer's own.
        SettingsFile file (optionsFor ("ours.settings"));
        juce::PropertiesFile framework (theirs, frameworkOptions());

        for (const auto& v : values)
        {
            file.setValue (v.key, v.value);
            framework.setValue (v.key, v.value);
        }

        ASSERT_TRUE (file.save());
        ASSERT_TRUE (framework.save());
    }

    // The main claim: our file is byte for byte what the framework writes for the same values.
    EXPECT_EQ (bytesOf (ours), bytesOf (theirs));

    SettingsFile reread (optionsFor ("ours.settings"));
    const juce::PropertiesFile frameworkReread (theirs, frameworkOptions());
    // Nine entries are expected, which holds only if username and Username stay separate keys.
    EXPECT_EQ (reread.getAllProperties().size(), (int) std::size (values));

    for (const auto& v : values)
        EXPECT_EQ (reread.getValue (v.key), frameworkReread.getValue (v.key)) << v.key;

    // A readable file must never be treated as damaged.
    EXPECT_FALSE (reread.movedDamagedFileAside());
}

TEST_F (SettingsFileTest, FollowsTheFrameworksRulesForNamesAndValues)
{
    struct Case { const char* what; std::string text; std::map<juce::String, juce::String> expected; };
    // Every text here is accepted, so these cases check content rules, not refusals. Attribute
    // names are exact: the VALUE with Name has no name and is dropped, and j, whose value is under
    // Val, gets an empty value. A VALUE with a child element takes that element as its value and
    // ignores val, and text after the root's end is not read.
    const Case cases[] = {
        { "tags in other letter case",       "<properties><value name=\"k\" val=\"v\"/></properties>", { { "k", "v" } } },
        { "attribute names exact",           "<PROPERTIES><VALUE Name=\"k\" val=\"v\"/><VALUE name=\"j\" Val=\"v\"/></PROPERTIES>", { { "j", "" } } },
        { "empty name skipped",              "<PROPERTIES><VALUE name=\"\" val=\"v\"/></PROPERTIES>", {} },
        { "last of a repeated key wins",     "<PROPERTIES><VALUE name=\"k\" val=\"1\"/><VALUE name=\"k\" val=\"2\"/></PROPERTIES>", { { "k", "2" } } },
        { "other children ignored",          "<PROPERTIES><OTHER name=\"x\" val=\"1\"/><VALUE name=\"k\" val=\"v\"/></PROPERTIES>", { { "k", "v" } } },
        { "child element is the value",      "<PROPERTIES><VALUE name=\"k\" val=\"ignored\">\n  <A b=\"1\"><C/></A>\n</VALUE></PROPERTIES>", { { "k", "<A b=\"1\"><C/></A>" } } },
        { "element after text with elements inside",
                                             "<PROPERTIES><VALUE name=\"k\"><a>t<b><c/></b></a></VALUE></PROPERTIES>", { { "k", "<a>t<b><c/></b></a>" } } },
        { "whatever follows the root",       "<PROPERTIES><VALUE name=\"k\" val=\"v\"/></PROPERTIES>\n<!-- after -->junk", { { "k", "v" } } },
    };

    for (const auto& c : cases)
    {
        // false makes the keys case-sensitive.
        juce::StringPairArray values (false);
        ASSERT_TRUE (SettingsFile::parse (c.text.data(), c.text.size(), values)) << c.what;

        std::map<juce::String, juce::String> actual;
        // Copying into a std::map makes the comparison independent of the order parse() stores
        // keys in.
        for (int i = 0; i < values.size(); ++i)
            actual[values.getAllKeys()[i]] = values.getAllValues()[i];

        EXPECT_EQ (actual, c.expected) << c.what;
    }
}

TEST_F (SettingsFileTest, DamagedFileIsMovedAsideAndTheAccountStartsSignedOut)
{
    // A fresh client given the built-in address is the reference for what the processor's client
    // should report after refusing the file.
    ApiClient defaults;
    defaults.setServerUrl (kelvaron::getBuiltInServiceUrl());

    struct Case { juce::String what; std::function<void (const juce::File&)> make; };
    std::vector<Case> cases;

    // Texts from hostileXmlAround, given this file's root element and attribute name, become the
    // file's bytes; each lambda copies its text so the text outlives the loop.
    for (const auto& c : hostileXmlAround ("PROPERTIES", "name"))
        cases.push_back ({ c.what, [text = c.text] (const juce::File& f) { writeBytes (f, text); } });

    // A sound file. Cut at 40 bytes it ends at the v of val, inside the VALUE tag, as a write
    // stopped midway would leave it.
    const auto valid = std::string ("<PROPERTIES><VALUE name=\"sessionToken\" val=\"secret\"/></PROPERTIES>");
    const auto withBytes = [] (std::string text) { return [text] (const juce::File& f) { writeBytes (f, text); }; };

    cases.push_back ({ "empty file",            withBytes ({}) });
    cases.push_back ({ "cut off mid-write",     withBytes (valid.substr (0, 40)) });
    cases.push_back ({ "another root element",  withBytes ("<SETTINGS><VALUE name=\"sessionToken\" val=\"secret\"/></SETTINGS>") });
    // The explicit length keeps the embedded zero bytes, which would otherwise end the string.
    cases.push_back ({ "binary layout",         withBytes (std::string ("PROP\x01\x00\x00\x00\x0csessionToken", 20)) });
    cases.push_back ({ "zero bytes",            withBytes (std::string (100, '\0')) });
    // maximumFileBytes spaces plus the two tags is well-formed yet over the limit, so size alone
    // must cause the refusal.
    cases.push_back ({ "larger than 64 KiB",    withBytes ("<PROPERTIES>" + std::string (SettingsFile::maximumFileBytes, ' ') + "</PROPERTIES>") });
    // A FIFO, which a read would block on. ASSERT_EQ here returns from this lambda only.
    cases.push_back ({ "named pipe",            [] (const juce::File& f) { ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0600), 0); } });

    for (const auto& c : cases)
    {
        // Each case starts from an empty folder, so one case's moved-aside file cannot block the
        // next case's move.
        accountFile().getParentDirectory().deleteRecursively();
        accountFile().getParentDirectory().createDirectory();
        c.make (accountFile());
        // Recorded before the processor runs, for comparison with the moved copy; for the pipe
        // these are empty and false.
        const auto damaged = bytesOf (accountFile());
        const auto wasPlainFile = isPlainFile (accountFile());

        {
            // Constructing the processor reads the account file. The scope then closes so whatever
            // the processor writes is on disk before the checks below.
            KelvaronAudioProcessor p;
            EXPECT_EQ (p.apiClient.getServerUrl(), defaults.getServerUrl()) << c.what;
            EXPECT_TRUE (p.getSessionToken().isEmpty()) << c.what;
            EXPECT_TRUE (p.getUsername().isEmpty()) << c.what;
            EXPECT_TRUE (p.getSettingsFile()->movedDamagedFileAside()) << c.what;
            EXPECT_FALSE (accountFile().exists()) << c.what;

            p.setUsername ("after");
        }

        // The damaged file is kept as it was, private; the new file is a sound one.
        ASSERT_TRUE (accountFileAside().exists()) << c.what;
        EXPECT_EQ (bytesOf (accountFileAside()), damaged) << c.what;
        EXPECT_EQ (isPlainFile (accountFileAside()), wasPlainFile) << c.what;
        // The moved file, pipe included, must be readable and writable by its owner alone.
        EXPECT_EQ (permissionsOf (accountFileAside()) & 0777, 0600) << c.what;

        juce::StringPairArray values (false);
        const auto written = bytesOf (accountFile());
        // The file written after the refusal must parse and must hold the username set afterwards.
        ASSERT_TRUE (SettingsFile::parse (written.data(), written.size(), values)) << c.what;
        EXPECT_EQ (values["username"], "after") << c.what;
    }
}

TEST_F (SettingsFileTest, FileThatCannotBeMovedAsideIsNeverOverwritten)
{
    const auto options = optionsFor ("stuck.settings");
    // The text stops inside an attribute value, so it cannot parse.
    const std::string damaged ("<PROPERTIES><VALUE name=\"k\" val=\"");
    ASSERT_TRUE (options.file.replaceWithData (damaged.data(), damaged.size()));

    // A non-empty folder where the damaged file would go.
    const auto aside = options.file.getSiblingFile ("stuck.settings.bad");
    // A non-empty folder sits at the path the damaged file would be moved to, so the move cannot
    // happen.
    ASSERT_TRUE (aside.createDirectory());
    ASSERT_TRUE (aside.getChildFile ("occupied").replaceWithText ("x"));

    SettingsFile file (options);
    // With the move blocked, the new value stays in memory only; save() must fail rather than
    // write over the damaged bytes.
    EXPECT_FALSE (file.movedDamagedFileAside());
    file.setValue ("k", "new");
    EXPECT_FALSE (file.save());
    EXPECT_EQ (bytesOf (options.file), damaged);
    EXPECT_EQ (file.getValue ("k"), "new");
}

TEST_F (SettingsFileTest, SavedFileIsOwnerOnlyAndASharedFolderIsLeftAsItIs)
{
    // The standalone program's file lies in a folder it shares with other programs.
    ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    auto options = optionsFor ("shared.settings");

    {
        // Saving must set the file to 0600 even though the folder is 0755. The file is then
        // widened to 0644 and saved again on destruction. The shared folder's own mode must not
        // change.
        SettingsFile file (options);
        file.setValue ("filterState", "token-bearing state");
        ASSERT_TRUE (file.save());
        EXPECT_EQ (permissionsOf (options.file), 0600);

        ::chmod (options.file.getFullPathName().toRawUTF8(), 0644);
        // A pending change, so destruction has something to save.
        file.setValue ("windowX", 10);
    }

    EXPECT_EQ (permissionsOf (options.file), 0600) << "saved again on destruction";
    EXPECT_EQ (permissionsOf (folder), 0755);

    // A folder of the program's own is made private when created and when found open.
    options.file = folder.getChildFile ("own/own.settings");
    // own/ does not exist yet, so saving must create it, and with folderIsPrivate it must get mode
    // 0700.
    options.folderIsPrivate = true;
    SettingsFile own (options);
    own.setValue ("k", "v");
    ASSERT_TRUE (own.save());
    EXPECT_EQ (permissionsOf (options.file), 0600);
    EXPECT_EQ (permissionsOf (options.file.getParentDirectory()), 0700);
}

TEST_F (SettingsFileTest, ReadOnlyFileIsNeitherWrittenNorMovedAside)
{
    auto options = optionsFor ("all-users.settings");
    options.readOnly = true;
    // The text ends inside an unfinished character reference, so it cannot parse.
    const std::string damaged ("<PROPERTIES>at&#x");
    ASSERT_TRUE (options.file.replaceWithData (damaged.data(), damaged.size()));

    // Read-only: no values come from the damaged text, setValue changes memory only, save() fails,
    // and the file is neither rewritten nor moved aside.
    SettingsFile file (options);
    EXPECT_TRUE (file.getAllProperties().getAllKeys().isEmpty());
    file.setValue ("k", "v");
    EXPECT_FALSE (file.save());
    EXPECT_EQ (bytesOf (options.file), damaged);
    // getDamagedFile names where a moved copy would go; nothing may be there.
    EXPECT_FALSE (file.getDamagedFile().exists());
}
