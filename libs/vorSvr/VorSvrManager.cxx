#include "vorSvr/VorSvrManager.h"

#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "chat/SFeatureChat.h"
#include "cloudAuth/server/SFeatureCloudAuth.h"
#include "flrCtrl/SFeatureFloorControl.h"
#include "fops/svr/SFeatureFops.h"
#include "hostedremoteaccess/SFeatureCloudAccess.h"
#include "hostedremoteaccess/SFeatureCloudJoin.h"
#include "hostedremoteaccess/SFeatureParlo.h"
#include "hostedremoteaccess/SFeatureSessionLog.h"
#include "hostedremoteaccess/SFeatureUdpRelay.h"
#include "ft/SFeatureFileTransfer.h"
#include "intText/svr/SFeatureDuoAuth.h"
#include "intText/svr/SFeatureInteractiveTextVerifier.h"
#include "intText/svr/SFeatureRadiusAuth.h"
#include "io/TcpListener.h"
#include "io/TcpListenerManager.h"
#include "io/UdpListener.h"
#include "kxauth/Permissions.h"
#include "loc/Localize.h"
#include "os/AppInfo.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/textUtils.h"
#include "plat/utf8.h"
#include "product/init.h"
#include "score/ServiceArgs.h"
#include "smisc/AddClient.h"
#include "smisc/BindAddresses.h"
#include "smisc/ConnTransfer.h"
#include "smisc/DisplaySwitches.h"
#include "smisc/DynamicResolution.h"
#include "smisc/FeatureAgentParams.h"
#include "smisc/FeatureCmdLineConfigFile.h"
#include "smisc/FeatureConfigFile.h"
#include "smisc/FeatureGuestLogin.h"
#include "smisc/FeatureHostUuid.h"
#include "smisc/FeatureImportOldConfig.h"
#include "smisc/FeatureIpListen.h"
#include "smisc/FeatureProxy.h"
#include "smisc/FeatureRootSecurity.h"
#include "smisc/FeatureRsaKey.h"
#include "smisc/FeatureSystemAuth.h"
#include "smisc/FeatureTcpListen.h"
#include "smisc/FeatureUdpListen.h"
#include "smisc/FeatureUiProcess.h"
#include "smisc/FeatureUserPasswdVerifier.h"
#include "smisc/HostUuid.h"
#include "smisc/Permissions.h"
#include "smisc/SFeatureAudio.h"
#include "smisc/SFeatureCoreStatus.h"
#include "smisc/SFeatureCtrlCommsMisc.h"
#include "smisc/SFeatureInstanceControl.h"
#include "smisc/SFeatureProductUri.h"
#include "smisc/SModuleClipboard.h"
#include "smisc/SModuleCtrlComms.h"
#include "smisc/SModuleQueryConnect.h"
#include "smisc/SecurityFeatures.h"
#include "smisc/ShowStatus.h"
#include "print/svr/SFeaturePrinting.h"
#include "pubKey/svr/SFeaturePubkeyAuth.h"
#include "screenrecorder/SFeatureScreenRecorder.h"
#include "sso/FeatureSingleSignOn.h"
#include "sysauth/UserPasswdVerifierUnix.h"
#include "updatenotification/FeatureUpdateNotification.h"
#include "vlm/SFeatureDeviceRegistration.h"
#include "vlm/SFeatureHostCAFetch.h"
#include "zeroconf/ListenerAccess.h"
#include "zeroconf/SFeatureZeroconf.h"

namespace vorSvr {

namespace {

const int kTexts = registerMessages();

// A permission a feature brings, defined right after the feature.
struct PermissionDef {
  char letter;
  const char* descKey;
  const char* groups;
  const char* params;
};

const PermissionDef kAudioPerm = {'l', "kxauth_permissions_listen_desc", "fdv", "AudioEnable"};
const PermissionDef kChatPerm = {'h', "chat_permission_desc", "fd", "EnableChat"};
const PermissionDef kFileTransferPerm = {'t', "ft_permission_desc", "fd", "ShareFiles"};
const PermissionDef kPrintingPerm = {'r', "print_permission_desc", "fd", "EnableRemotePrinting"};
const PermissionDef kScreenRecorderPerm = {'w', "screenrecorder_permission_desc", "fd",
                                           "SessionRecordEnable"};

using Make = score::SFeature* (*)(score::ServerManager* m);

template <class F>
score::SFeature* make(score::ServerManager* m) {
  return new F(m);
}

// A feature created earlier in the order, handed to a later one.
template <class F>
F* earlier(score::ServerManager* m, const char* name) {
  F* f = dynamic_cast<F*>(m->findFeature(name));
  if (!f) throw plat::Exception(plat::kFmt, "Feature %s missing", name);
  return f;
}

smisc::FeatureUserPasswdVerifier* verifiers(score::ServerManager* m) {
  return earlier<smisc::FeatureUserPasswdVerifier>(m, "UserPasswdVerifier");
}

intText::SFeatureInteractiveTextVerifier* interactiveText(score::ServerManager* m) {
  return earlier<intText::SFeatureInteractiveTextVerifier>(m, "InteractiveTextVerifier");
}

smisc::FeatureRsaKey* rsaKey(score::ServerManager* m) {
  return earlier<smisc::FeatureRsaKey>(m, "RsaKeyFile");
}

hostedremoteaccess::SFeatureCloudJoin* cloudJoin(score::ServerManager* m) {
  return earlier<hostedremoteaccess::SFeatureCloudJoin>(m, "CloudJoin");
}

smisc::FeatureIpListen* ipListen(score::ServerManager* m) {
  return earlier<smisc::FeatureIpListen>(m, "IpListen");
}

// What the announcement reads of the TCP and UDP listener modules.
class ListenerAccess : public zeroconf::ListenerAccess {
 public:
  int listenPort(score::SModule* listener) override {
    if (auto* tcp = dynamic_cast<smisc::SModuleTcpListen*>(listener))
      return static_cast<int>(tcp->listenPort());
    if (auto* udp = dynamic_cast<smisc::SModuleUdpListen*>(listener))
      return static_cast<int>(udp->listenPort());
    return 0;
  }
  std::vector<std::string> boundAddresses(score::SModule* listener) override {
    std::vector<std::string> out;
    if (auto* tcp = dynamic_cast<smisc::SModuleTcpListen*>(listener)) {
      std::vector<io::TcpListener*> sockets;
      if (tcp->listener() && tcp->listener()->getListeners(&sockets))
        for (io::TcpListener* l : sockets) {
          std::string address = zeroconf::socketAddress(l->getFd());
          if (!address.empty()) out.push_back(address);
        }
    } else if (auto* udp = dynamic_cast<smisc::SModuleUdpListen*>(listener)) {
      if (io::UdpListener* u = udp->listener())
        for (int i = 0; i < u->socketCount(); i++)
          out.push_back(u->socketAddress(i).getHostStr());
    }
    return out;
  }
};

struct Entry {
  const char* name;
  Make create;  // null: not part of this build yet
  const PermissionDef* permission = nullptr;
};

// The creation order, which is also the order of every broadcast. Entries
// without a maker are features still to come: fill in the maker at their
// place (the features a feature gets are found by name in the manager).
const Entry kFeatures[] = {
    {"ProductUri", make<smisc::SFeatureProductUri>},
    {"CoreStatus", make<smisc::SFeatureCoreStatus>},
    {"HostUuid", make<smisc::FeatureHostUuid>},
    {"CloudJoin", make<hostedremoteaccess::SFeatureCloudJoin>},
    {"VlmDeviceRegistration",
     [](score::ServerManager* m) -> score::SFeature* {
       return new vlm::SFeatureDeviceRegistration(m, &m->leaveHostRegistry());
     }},
    {"HostCAFetch", make<vlm::SFeatureHostCAFetch>},
    {"UiProcess", make<smisc::FeatureUiProcess>},
    {"AgentParams", make<smisc::FeatureAgentParams>},
    {"ImportOldConfig", make<smisc::FeatureImportOldConfig>},
    {"ServiceMode", make<smisc::FeatureServiceMode>},
    {"ConfigFile", make<smisc::FeatureConfigFile>},
    {"Clipboard", make<smisc::SFeatureClipboard>},
    {"Bell", make<smisc::SFeatureBell>},
    // Control channel.
    {"CtrlCommsListen", make<smisc::SFeatureCtrlCommsListen>},
    {"CtrlCommsMisc", make<smisc::SFeatureCtrlCommsMisc>},
    {"QueryConnect", make<smisc::SFeatureQueryConnect>},
    {"CmdLineConfigFile", make<smisc::FeatureCmdLineConfigFile>},
    {"ShowStatus", make<smisc::FeatureShowStatus>},
    {"InstanceControl", make<smisc::SFeatureInstanceControl>},
    {"Proxy", make<smisc::FeatureProxy>},
    {"UnattendedAccess", make<smisc::SFeatureUnattendedAccess>},
    {"DisplayMode", make<smisc::SFeatureDisplayMode>},
    // Verifiers, security types, keys and permissions.
    {"UserPasswdVerifier", make<smisc::FeatureUserPasswdVerifier>},
    {"InteractiveTextVerifier", make<intText::SFeatureInteractiveTextVerifier>},
    {"SecurityZelAuth",
     [](score::ServerManager* m) -> score::SFeature* {
       return new smisc::FeatureSecurityZelAuth(m, verifiers(m));
     }},
    {"RsaKeyFile", make<smisc::FeatureRsaKeyFile>},
    {"CloudAccess",
     [](score::ServerManager* m) -> score::SFeature* {
       return new hostedremoteaccess::SFeatureCloudAccess(m, cloudJoin(m), rsaKey(m));
     }},
    {"Parlo",
     [](score::ServerManager* m) -> score::SFeature* {
       return new hostedremoteaccess::SFeatureParlo(
           m, cloudJoin(m)->joinMgr(), earlier<smisc::SFeatureQueryConnect>(m, "QueryConnect"));
     }},
    {"UpdateNotification",
     [](score::ServerManager* m) -> score::SFeature* {
       auto* f = new updatenotification::FeatureUpdateNotification(m);
       updatenotification::UpdateNotificationEnv env;
       // The host identifier every server program on the host shares.
       env.hostId = [] {
         plat::String id;
         smisc::getHostUuid(id, false);
         return std::string(id.str());
       };
       f->setEnv(std::move(env));
       return f;
     }},
    {"PermissionsControl", make<smisc::SFeaturePermissionsControl>},
    {"Rfb6", make<smisc::SFeatureRfb6>},
    {"Audio", make<smisc::SFeatureAudio>, &kAudioPerm},
    {"UdpRelay",
     [](score::ServerManager* m) -> score::SFeature* {
       return new hostedremoteaccess::SFeatureUdpRelay(
           m, earlier<hostedremoteaccess::SFeatureCloudAccess>(m, "CloudAccess"));
     }},
    {"Permissions", make<smisc::SFeaturePermissions>},
    {"SystemAuth",
     [](score::ServerManager* m) -> score::SFeature* {
       return new smisc::FeatureSystemAuth(
           m, verifiers(m), &sysauth::UserPasswdVerifierUnix::instance(),
           interactiveText(m));
     }},
    {"RadiusAuth",
     [](score::ServerManager* m) -> score::SFeature* {
       return new intText::SFeatureRadiusAuth(m, interactiveText(m));
     }},
    {"PubkeyAuth", make<pubKey::SFeaturePubkeyAuth>},
    {"ExtendedZelAuth", make<smisc::FeatureExtendedZelAuth>},
    {"FloorControl", make<flrCtrl::SFeatureFloorControl>},
    {"Chat", make<chat::SFeatureChat>, &kChatPerm},
    {"FileTransfer", make<ft::SFeatureFileTransfer>, &kFileTransferPerm},
    {"Fops", make<fops::SFeatureFops>},
    {"Printing", make<print::SFeaturePrinting>, &kPrintingPerm},
    {"MonitorSelect", make<smisc::FeatureMonitorSelect>},
    {"ScreenRecorder", make<screenrecorder::SFeatureScreenRecorder>, &kScreenRecorderPerm},
    {"SecurityNone",
     [](score::ServerManager* m) -> score::SFeature* {
       return new smisc::FeatureSecurityNone(m, verifiers(m));
     }},
    {"SecurityNoneCiphers",
     [](score::ServerManager* m) -> score::SFeature* {
       return new smisc::FeatureSecurityNoneCiphers(m, rsaKey(m));
     }},
    {"SecurityRA2",
     [](score::ServerManager* m) -> score::SFeature* {
       return new smisc::FeatureSecurityRA2(m, rsaKey(m), verifiers(m));
     }},
    {"SecurityRA4",
     [](score::ServerManager* m) -> score::SFeature* {
       return new smisc::FeatureSecurityRA4(m, rsaKey(m));
     }},
    {"SecurityRA4Psk",
     [](score::ServerManager* m) -> score::SFeature* {
       return new smisc::FeatureSecurityRA4Psk(m, rsaKey(m));
     }},
    {"SingleSignOn",
     [](score::ServerManager* m) -> score::SFeature* {
       return new sso::FeatureSingleSignOn(m, rsaKey(m), verifiers(m));
     }},
    {"CloudAuth",
     [](score::ServerManager* m) -> score::SFeature* {
       // The audience is the server's cloud identifier as the join manager
       // holds it; the signing key is fetched through its configuration.
       hostedremoteaccess::JoinMgr* join = cloudJoin(m)->joinMgr();
       auto* f = new cloudAuth::SFeatureCloudAuth(m, [join] {
         if (!join->hasCredentials()) return plat::String();
         return join->credentials().data().serverId;
       });
       f->setHostedAccess([join] {
         cloudAuth::SAuthCloudFactory::HostedAccess access;
         if (!join->hasCredentials()) return access;
         access.config = join->config();
         access.attempts = join->bootstrapAttempts();
         return access;
       });
       return f;
     }},
    {"MaxEncryption", make<smisc::FeatureMaxEncryption>},
    {"RootSecurity",
     [](score::ServerManager* m) -> score::SFeature* {
       return new smisc::FeatureRootSecurity(m, rsaKey(m));
     }},
    {"AddClient", make<smisc::FeatureAddClient>},
    {"GroupPolicy", make<smisc::SFeatureGroupPolicy>},
    {"GuestLogin",
     [](score::ServerManager* m) -> score::SFeature* {
       return new smisc::FeatureGuestLogin(m, verifiers(m));
     }},
    {"DisableTrayIcon", make<smisc::SFeatureDisableTrayIcon>},
    {"Dscp", make<smisc::FeatureDscp>},
    // Listeners.
    {"IpListen", make<smisc::FeatureIpListen>},
    {"TcpListen",
     [](score::ServerManager* m) -> score::SFeature* {
       return new smisc::FeatureTcpListen(m, ipListen(m));
     }},
    {"UdpListen",
     [](score::ServerManager* m) -> score::SFeature* {
       return new smisc::FeatureUdpListen(m, ipListen(m));
     }},
    {"Zeroconf",
     [](score::ServerManager* m) -> score::SFeature* {
       return new zeroconf::SFeatureZeroconf(m, earlier<score::SFeature>(m, "TcpListen"),
                                             earlier<score::SFeature>(m, "UdpListen"),
                                             std::make_unique<ListenerAccess>());
     }},
    {"BindToAddress",
     [](score::ServerManager* m) -> score::SFeature* {
       return new smisc::FeatureBindToAddress(m, ipListen(m));
     }},
    {"ConnTransfer", make<smisc::FeatureConnTransfer>},
    {"DuoAuth",
     [](score::ServerManager* m) -> score::SFeature* {
       return new intText::SFeatureDuoAuth(m, interactiveText(m));
     }},
    {"DynamicResolution", make<smisc::SFeatureDynamicResolution>},
    {"SessionLog",
     [](score::ServerManager* m) -> score::SFeature* {
       hostedremoteaccess::JoinMgr* join = cloudJoin(m)->joinMgr();
       return new hostedremoteaccess::SFeatureSessionLog(m, join, join->clients());
     }},
    {"MultiSurface", make<smisc::FeatureMultiSurface>},
};

// The letters defined by this process, withdrawn when it exits.
struct DefinedPermissions {
  ~DefinedPermissions() {
    for (char c : letters)
      kxauth::Permissions::undefinePermission(c);
  }
  std::vector<char> letters;
};

// Once per process. The list is made after the first definition, so that
// it goes before the permission registry at exit.
void definePermission(const PermissionDef& p) {
  static std::vector<char>* done = nullptr;
  if (done)
    for (char c : *done)
      if (c == p.letter) return;
  // The texts come with the units of the features; until those are built
  // the key stands for the text.
  const char* desc = loc::findTranslation(p.descKey);
  kxauth::Permissions::definePermission(p.letter, desc ? desc : p.descKey, p.groups, p.params);
  static DefinedPermissions defined;
  defined.letters.push_back(p.letter);
  done = &defined.letters;
}

// text wrapped to width with continuation lines indented.
void printWrapped(const char* text, int width, int indent) {
  plat::DString d(text);
  plat::wrapText(d, width, indent);
  printf("%s", d.str());
}

}  // namespace

VorSvrManager::VorSvrManager(int displayNumber, int screenNumber)
    : score::ServerManager(displayNumber, screenNumber) {
  (void)kTexts;
  for (const Entry& e : kFeatures) {
    if (e.create) e.create(this);
    if (e.permission) definePermission(*e.permission);
  }
  enableAll(true);
  initFeatures();
}

std::vector<const char*> VorSvrManager::featureOrder() {
  std::vector<const char*> out;
  for (const Entry& e : kFeatures)
    if (e.create) out.push_back(e.name);
  return out;
}

void VorSvrManager::processCommandLine(score::ArgCursor cursor) {
  score::ServerManager::processCommandLine(cursor, printUsage);
}

void VorSvrManager::printUsage(int kind, plat::Configuration* config) {
  if (!config) config = plat::Configuration::global();
  if (kind == 2) {
    product::printXmlUsage(config);
    fflush(stdout);
    exit(1);
  }
  printf("%s\n\n", product::infoText.str());
  const char* label = loc::translate("plat_usage_label");
  const char* app = os::getAppName();
  plat::DString first(plat::kFmt, "%s %s [OPTION...]\n", label, app);
  const int blanks = plat::utf8DisplayWidth(label) + 1;
  for (int i = 0; i < blanks; i++)
    first.append(" ");
  plat::DString rest(plat::kFmt, "%s [MODE] [OPTION...] COMMAND", app);
  first.append(rest.str());
  printf("%s\n\n", first.str());
  printf("%s\n", loc::translate("zelserver_usage_modes_list"));
  printWrapped(
      plat::DString(plat::kFmt, "  -virtual                %s",
                    loc::translate("zelserver_usage_virtual_mode")).str(), 80, 26);
  printf("\n");
  printWrapped(
      plat::DString(plat::kFmt, "  -service                %s",
                    loc::translate("zelserver_usage_service_mode")).str(), 80, 26);
  printf("\n");
  printf("\n%s\n", loc::translate("zelserver_usage_commands_list"));
  printWrapped(plat::DString(plat::kFmt, "  -h[elp] [all]           %s",
                             loc::translate("plat_usage_help")).str(),
               80, 26);
  printf("\n");
  fflush(stdout);
  score::SFeatureManager* mgr = score::SFeatureManager::instance();
  if (mgr) mgr->printCommandUsage(stdout, kind == 1);
  fflush(stdout);
  printf("\n");
  printWrapped(loc::translate("plat_configuration_option_usage_with_extra"), 80, 0);
  printf("\n");
  fflush(stdout);
  if (mgr) mgr->printOptionUsage(stdout, kind == 1);
  fflush(stdout);
  printf("\n");
  config->printUsage(kind == 1, !score::isServiceModeNonRoot());
  fflush(stdout);
  exit(1);
}

}  // namespace vorSvr
