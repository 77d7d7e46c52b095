/*
 * Writes the registry values named in an install list, records them so that they can be removed
 * again, and answers a few lookups from the machine's registry. Messages drive it: the install
 * list and the paths and names used for placeholders must arrive before "SaveToRegistry", because
 * expansion uses the members as they stand at that moment. Saving collects the records, notes them
 * in the journal, writes them, and then fires an event with a tree of the values actually written.
 * "UninstallTree" walks lists of such nodes and deletes the values they name.
 */
#include "FUiInstallRegistry.h"

#include <algorithm>

#include "FBundleFolder.h"
#include "FCodePage.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FIStorageClass.h"
#include "FPropList.h"
#include "FRegistryStore.h"
#include "FUiInstallCopyControl.h"
#include "FXmlParser.h"
#include "InstallerJournal.h"
#include "InstallerPaths.h"
#include "StorageClassRegistry.h"

namespace
{

const char* const kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rawbench";
const char* const kDriverKey = "System\\CurrentControlSet\\Services\\B1394";
const char* const kMachineRoot = "HKEY_LOCAL_MACHINE";

// The record's node of a value.
void AddValueNode(FPropList* list, const RegistryKeyRecord& record)
{
    // Passing the list as parent is what links the node in; NoteValues then finds it by walking
    // the list's children. Data and type are left out because removal needs only root, subkey and
    // value name.
    FPropList* node = new FPropList(list, "REGISTRY_KEY");
    node->AddProp(FWideString("HKEY_Name"), record.rootName);
    node->AddProp(FWideString("SubKey_Name"), record.subKey);
    node->AddProp(FWideString("SubKey_Value"), record.valueName);
}

// Names the values in the installation's record before they are written.
void NoteValues(const std::vector<RegistryKeyRecord>& records)
{
    FPropList list(nullptr, "UNINSTALL_REGISTRY_KEYS");
    for (const RegistryKeyRecord& record : records)
        AddValueNode(&list, record);
    std::vector<const FPropList*> nodes;
    for (const FPropList* node = list.GetFirstChild(); node; node = node->GetNext())
        nodes.push_back(node);
    NoteInInstallJournal("UNINSTALL_REGISTRY_KEYS", nodes);
}

const char* const kTypes[] = {"REG_BINARY",           "REG_SZ",        "REG_DWORD", "REG_DWORD_LITTLE_ENDIAN",
                              "REG_DWORD_BIG_ENDIAN", "REG_EXPAND_SZ", "REG_LINK",  "REG_MULTI_SZ",
                              "REG_RESOURCE_LIST"};

} // namespace

// Passes a listed type name through unchanged and turns all others, the empty name included, into
// REG_NONE: "REG_SZ" stays "REG_SZ", while "REG_QWORD" becomes "REG_NONE".
FWideString FUiInstallRegistry::RegTypeFromName(const FWideString& name)
{
    const bool known =
        std::any_of(std::begin(kTypes), std::end(kTypes), [&](const char* type) { return name == type; });
    return known ? name : FWideString("REG_NONE");
}

// The executable name starts as kProgramName, so <EXE> has a value even if no "ExecutableName"
// message comes.
FUiInstallRegistry::FUiInstallRegistry(const char* typeName)
    : FUiObject(typeName), m_usExecutableName(kProgramName)
{
    AddEvent(FWideString("ON_SEND_UNINSTALL_TREE"));
}

FUiInstallRegistry::~FUiInstallRegistry()
{
    DeletePropList(m_pInstallList);
    DeletePropList(m_pUninstallList);
}

bool FUiInstallRegistry::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    return InitNonVisualUiObject(this, app, window, parent, tag);
}

bool FUiInstallRegistry::UiRelayMessage(const FWideString& message, void* data)
{
    // Every message is answered false, also those acted on.
    FWideString* text = static_cast<FWideString*>(data);
    FIRegistryStore& store = GetRegistryStore();
    if (message == "Post Creation Initialization") {
        // <TEMPDIR> and <SYSTEMDIR> are filled from these two URLs, so this message has to come
        // before "SaveToRegistry".
        m_usTempURL = SpecialFolderUrl(kSpecialPathTemp);
        m_usSystemURL = SpecialFolderUrl(kSpecialPathSystemRoot);
    } else if (message == "TargetDirectory" && text) {
        m_usTargetDirectory = *text;
    } else if (message == "ExecutableName" && text) {
        m_usExecutableName = *text;
    } else if (message == "RegistryFile" && data) {
        priReadInstallList(static_cast<FWideString*>(data));
    } else if (message == "CheckDriverInstall" && text) {
        // The answer goes back through the caller's own string, as the return value is false
        // either way. A missing key clears it, so text the caller left in it cannot pass for a
        // result.
        if (store.Read(FWideString(kMachineRoot), FWideString(kDriverKey), FWideString("ImagePath"), *text) ==
            ERegistryRead::kKeyMissing)
            text->Clear();
    } else if (message == "CheckLanguage" && text) {
        if (store.Read(FWideString(kMachineRoot), FWideString(kUninstallKey), FWideString("Language"),
                       *text) == ERegistryRead::kKeyMissing)
            text->Clear();
    } else if (message == "GetUninstallFile" && text) {
        if (store.Read(FWideString(kMachineRoot), FWideString(kUninstallKey), FWideString("LogFile"),
                       *text) == ERegistryRead::kKeyMissing)
            text->Clear();
    } else if (message == "InstallLanguage" && text) {
        m_usInstallLanguage = *text;
        const RegistryKeyRecord language{FWideString(kMachineRoot), FWideString(kUninstallKey),
                                         FWideString("Language"), *text, FWideString("REG_SZ")};
        // Noted before the write, so the journal names the value even if priWrite throws.
        NoteValues({language});
        m_bLanguageWritten = priWrite(language);
    } else if (message == "SaveToRegistry") {
        priSaveToRegistry();
    } else if (message == "UninstallTree" && data) {
        priUninstall(static_cast<FPropList*>(data));
    }
    return false;
}

void FUiInstallRegistry::priReadInstallList(const FWideString* pair)
{
    DeletePropList(m_pInstallList);
    m_pInstallList = ReadInstallListAt(pair);
}

void FUiInstallRegistry::priExpand(FWideString& text) const
{
    // The order matters: each call searches the result of the ones before it, so a placeholder
    // inside the executable name would still be expanded. With a.exe and a target whose native
    // form is C:\App, &quot;<TARGETDIR>\<EXE>&quot; ends up as "C:\App\a.exe", quotes included.
    ReplaceAllTokens(text, FWideString("<EXE>"), m_usExecutableName);
    ReplaceAllTokens(text, FWideString("<TARGETDIR>"), NativeOf(m_usTargetDirectory));
    ReplaceAllTokens(text, FWideString("<TEMPDIR>"), NativeOf(m_usTempURL));
    ReplaceAllTokens(text, FWideString("<SYSTEMDIR>"), NativeOf(m_usSystemURL));
    ReplaceAllTokens(text, FWideString("&quot;"), FWideString("\""));
}

bool FUiInstallRegistry::priWrite(const RegistryKeyRecord& record)
{
    // A refused write returns false and the caller carries on without that value; denied access
    // and other failures throw instead, which ends the whole save.
    switch (GetRegistryStore().Write(record.rootName, record.subKey, record.valueName, record.data,
                                     record.typeName)) {
    case ERegistryWrite::kOk:
        return true;
    case ERegistryWrite::kRefused:
        return false;
    case ERegistryWrite::kAccessDenied:
        throw FException("Access Denied!  Cannot write to that registry key!\n");
    case ERegistryWrite::kFailed:
        break;
    }
    FWideString text;
    text.Format("Couldn't set Registry key value!  Subkey : %s Value : %s Data : %s\n",
                Utf8FromWide(record.subKey).c_str(), Utf8FromWide(record.valueName).c_str(),
                Utf8FromWide(record.data).c_str());
    throw FException(Utf8FromWide(text).c_str());
}

void FUiInstallRegistry::priSaveToRegistry()
{
    if (!m_pInstallList)
        return;
    for (FPropList* list = m_pInstallList->GetFirstChild(); list; list = list->GetNext()) {
        if (!(list->GetName() == "REGISTRY_KEYS"))
            continue;
        for (FPropList* key = list->GetFirstChild(); key; key = key->GetNext()) {
            for (FPropList* value = key->GetFirstChild(); value; value = value->GetNext()) {
                RegistryKeyRecord record;
                // The root stands on the key node and is shared by all values below it; the other
                // fields come from each value node.
                record.rootName = key->GetString(FWideString("HKEY_Name"), FWideString("KeyName"));
                record.subKey = value->GetString(FWideString("Name"), FWideString("Sub Key Name"));
                record.valueName = value->GetString(FWideString("Value"), FWideString("Sub Key Value"));
                record.data = value->GetString(FWideString("Data"), FWideString("Sub Key Data"));
                record.typeName = RegTypeFromName(
                    value->GetString(FWideString("Reg_Type"), FWideString("Registry Key Type")));
                // Only subkey, value name and data may hold placeholders; root and type are used
                // as read.
                priExpand(record.subKey);
                priExpand(record.valueName);
                priExpand(record.data);
                m_keys.push_back(record);
            }
        }
    }
    // A language written earlier is reason enough to go on, since its value still has to reach the
    // uninstall tree when the list supplied no keys.
    if (m_keys.empty() && !m_bLanguageWritten)
        return;
    // All records are noted before the first write. If the third of five throws, the journal names
    // all five, though only two were written, and neither the tree nor the event follows.
    NoteValues(m_keys);
    for (RegistryKeyRecord& record : m_keys)
        record.written = priWrite(record);
    DeletePropList(m_pUninstallList);
    m_pUninstallList = new FPropList(nullptr, "UNINSTALL_REGISTRY_KEYS");
    auto add = [&](const RegistryKeyRecord& record) { AddValueNode(m_pUninstallList, record); };
    // The language is ours as well, so the uninstallation takes it along.
    if (m_bLanguageWritten)
        add(RegistryKeyRecord{FWideString(kMachineRoot), FWideString(kUninstallKey), FWideString("Language"),
                              m_usInstallLanguage, FWideString("REG_SZ")});
    for (const RegistryKeyRecord& record : m_keys) {
        // Refused values stay out of the tree, so the uninstallation does not delete something
        // this run did not write.
        if (record.written)
            add(record);
    }
    // The tree is only lent to the receivers: this object deletes it at the next save or in its
    // destructor.
    if (RelayEvent* event = FindEvent(FWideString("ON_SEND_UNINSTALL_TREE")))
        event->Fire(m_pUninstallList);
}

void FUiInstallRegistry::priUninstall(FPropList* tree)
{
    // Only the recorded values go: other programs' values under a shared key stay,
    // and a key disappears with its last value.
    FIRegistryStore& store = GetRegistryStore();
    // The argument must be the parent of the UNINSTALL_REGISTRY_KEYS lists. Only its children's
    // names are compared, so passing such a list itself would delete nothing.
    for (FPropList* list = tree->GetFirstChild(); list; list = list->GetNext()) {
        if (!(list->GetName() == "UNINSTALL_REGISTRY_KEYS"))
            continue;
        for (FPropList* key = list->GetFirstChild(); key; key = key->GetNext()) {
            const FWideString root = key->GetString(FWideString("HKEY_Name"), FWideString("KeyName"));
            const FWideString subKey =
                key->GetString(FWideString("SubKey_Name"), FWideString("Sub Key Name"));
            const FWideString value =
                key->GetString(FWideString("SubKey_Value"), FWideString("Sub Key Value"));
            // A record whose subkey is empty once normalised names no key below the root, so it is
            // skipped before it can reach DeleteValue.
            if (FMemoryRegistryStore::NormalKey(subKey).IsEmpty())
                continue;
            store.DeleteValue(root, subKey, value);
        }
    }
}

bool RegisterInstallRegistry(FIUiObjectFactory* factory)
{
    return RegisterInstallerCreator<FUiInstallRegistry>(factory, "REGISTRY");
}
