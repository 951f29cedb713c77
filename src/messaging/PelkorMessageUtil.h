// The library's connection to the messaging library, and the ids put into requests.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <boost/thread/mutex.hpp>

#include "Pelkor_Error.h"
#include "Pelkor_Records.h"
#include "Pelkor_Timing.h"
#include "morvix/MorvixControl.h"
#include "morvix/MorvixMessage5.h"

namespace varen_pelkor {

class Pelkor_Message;
class Pelkor_MessageHandlers;
class Pelkor_MessageOwner;
struct Pelkor_DrumeEvent;
struct Pelkor_ReceivedMessage;

// One per manager: registers the process with the message dispatcher, keeps the list of
// reachable peers, receives every incoming message and holds the controller that launches
// and probes the suite's applications.
//
// Threads: Init and Terminate run on the owner's connect and disconnect paths; senders on
// any thread; Receive and the endpoint callback on the messaging library's threads. The
// dispatcher and controller pointers are swapped atomically and the library keeps released
// instances answering with errors, so a thread still holding one after Terminate gets an
// error, never freed memory.
class Pelkor_MessageUtil : public varen::morvix::api5::IMorvixMessageListener {
 public:
  Pelkor_MessageUtil();
  ~Pelkor_MessageUtil() override;
  Pelkor_MessageUtil(const Pelkor_MessageUtil&) = delete;
  Pelkor_MessageUtil& operator=(const Pelkor_MessageUtil&) = delete;

  // Step lengths of every wait; set before Init. The step counts are fixed.
  void SetTiming(const Pelkor_Timing& timing) { m_timing = timing; }
  const Pelkor_Timing& GetTiming() const { return m_timing; }

  // ---- registration ---------------------------------------------------------------------
  // 0, -201 (messaging registration) or -205 (controller). A failure leaves what was taken
  // for Terminate or the destructor to give back.
  Pelkor_Error Init(Pelkor_MessageOwner* owner);
  Pelkor_Error RegisterMorvixMessage();
  Pelkor_Error RegisterMorvixControl();
  // Gives back everything registered; harmless when nothing is. Always 0.
  Pelkor_Error Terminate();
  void UnregisterMorvix();
  bool IsRegistered() const { return m_dispatcher.load() != nullptr; }

  // ---- endpoints and sending ------------------------------------------------------------
  // The first listed endpoint of the application id, or a copy of EndPoint::INVALID_ENDPOINT.
  varen::morvix::api5::EndPoint FindEndPoint(const std::string& appId);
  // type without the suite prefix; 0, or -204 when the message did not go out.
  Pelkor_Error SendMorvixMessage(const std::string& type, const std::string& payload,
                                 const std::string& destinationAppId);
  // Registered with the dispatcher; context is the message utility.
  static void RefreshEndPointsCallback(void* context);

  // ---- receiving ------------------------------------------------------------------------
  void Receive(const varen::morvix::api5::MorvixMessage& message) override;
  // 0 with the type (prefix removed) and payload of a suite message, else -203.
  Pelkor_Error ValidateMorvixMsg(const varen::morvix::api5::MorvixMessage& message,
                                 std::string& type, std::string& payload);

  // ---- applications (by name: "kestvane", "lanvire") ------------------------------------
  // 0 running, -1 not running, -205 without a controller.
  int IsAppRunning(const std::string& appName);
  // 0 with the executable's path ("\" separated), -16 when unknown, -205 without a controller.
  Pelkor_Error GetAppPath(const std::string& appName, std::string& path);
  // Starts the application unless it runs and waits up to ten second-steps for it to show
  // up: 0, -19 (launch refused), -16 (never showed up) or -205 (no controller).
  Pelkor_Error LaunchApp(const std::string& appName, const std::string& launchArgs);

  // ---- text adapters over the library's sized getters -----------------------------------
  static std::string GetMsgType(const varen::morvix::api5::MorvixMessage& message);
  static std::string GetMsgPayload(const varen::morvix::api5::SuiteMessage& message);
  static std::string GetEndPointAppId(const varen::morvix::api5::EndPoint& endPoint);
  static std::string GetEndPointAppVersion(const varen::morvix::api5::EndPoint& endPoint);
  static std::string GetEndPointId(const varen::morvix::api5::EndPoint& endPoint);
  // The dispatcher's current endpoints; empty without a dispatcher.
  std::vector<varen::morvix::api5::EndPoint> GetEndPointList();

  // A new random version-4 UUID: 36 lower-case characters, groups of 8-4-4-4-12 hex digits.
  // Every request id and session id; needs no registration.
  static std::string GenerateUUID();

  // ---- cloud-folder paths ---------------------------------------------------------------
  // Reads root\app\version\store\collection\relative path: 0, -100 or -155 to -159 (the fields
  // read before a failure keep their values).
  static int ParseFilePath(const std::string& path, const std::string& root,
                           Pelkor_FileInfo& info);
  // The store coordinates of a path below folder\AppSettings, through the product's mapping
  // where the layout needs one: 0 or -57.
  static int GetRemotePathfromAbsoluteFilePath(const std::string& path,
                                               const std::string& folder,
                                               Pelkor_FileInfo& info);

  // ---- dispatch of received messages ----------------------------------------------------
  // Checks the sender, parses the payload, checks the version and hands the message to the
  // handler of its type (the owner's, an event handler below, a job-response handler or an
  // auxiliary thread). Every outcome is logged; nothing goes back to the sender.
  void DispatchMessage(const Pelkor_ReceivedMessage& received, Pelkor_MessageHandlers* owner);
  // The sync engine's answers to job requests: set the owner's flag on "success", then wake
  // every sender waiting for an answer.
  static void HandleCreateJobResponse(const Pelkor_Message& message,
                                      Pelkor_MessageHandlers* manager);
  static void HandleDestroyObserverResponse(const Pelkor_Message& message,
                                            Pelkor_MessageHandlers* manager);
  static void HandleEnableJobResponse(const Pelkor_Message& message,
                                      Pelkor_MessageHandlers* manager);
  static void HandleJobDisabledResponse(const Pelkor_Message& message,
                                        Pelkor_MessageHandlers* manager);
  static void HandleJobDestroyedResponse(const Pelkor_Message& message,
                                         Pelkor_MessageHandlers* manager);
  static void HandleJobRestartResponse(const Pelkor_Message& message,
                                       Pelkor_MessageHandlers* manager);

  // ---- file events ----------------------------------------------------------------------
  // The job folder followed by the engine's path with "/" made ""; empty (and logged) when
  // the engine's path is not a plain relative path that stays inside the job folder.
  static std::string GetAbsolutePathFromEventNotificationPath(const std::string& eventPath,
                                                              Pelkor_MessageHandlers* manager);
  // The record of a file in the job's cloud folder; left as it was when the path does not
  // name a store's file.
  static void GetRemoteFileFromFilePath(const std::string& path, Pelkor_MessageHandlers* manager,
                                        Pelkor_SyncFile& record);
  static bool IsStoreOpened(Pelkor_MessageHandlers* manager, const Pelkor_SyncFile& record);
  static void processItemPostSyncDrumeMessage(const Pelkor_DrumeEvent& event,
                                              Pelkor_MessageHandlers* manager);
  static void processLocalToRemote(const std::string& path, const std::string& operation,
                                   Pelkor_MessageHandlers* manager);
  static int processFileErrorNotification(const std::string& path, const std::string& errorType,
                                          const std::string& errorCode,
                                          const std::string& operation,
                                          Pelkor_MessageHandlers* manager);
  static void OnFileUploadedToRemote(const std::string& path, Pelkor_MessageHandlers* manager);
  static void OnFileDeletedFromRemote(const std::string& path, Pelkor_MessageHandlers* manager);
  static int OnFileOverwrittenOnLocal(const Pelkor_DrumeEvent& event,
                                      Pelkor_MessageHandlers* manager);
  // The plug-in's file messages.
  static void OnPPAddFileCompleted(const Pelkor_Message& message,
                                   Pelkor_MessageHandlers* manager);
  static void OnPPDeleteFileCompleted(const Pelkor_Message& message,
                                      Pelkor_MessageHandlers* manager);
  static void OnPluginAddFile(const Pelkor_Message& message, Pelkor_MessageHandlers* manager);
  static void OnPluginDeleteFile(const Pelkor_Message& message, Pelkor_MessageHandlers* manager);

 private:
  // One short step. Thread interruption passes through, so an interrupted thread stops
  // waiting; anything else the sleep throws is logged.
  void milliSleep();
  // Waits, in up to `rounds` short steps, for a requested refresh to finish; true when it
  // did, with the number of steps slept.
  bool WaitForRefresh(varen::morvix::api5::IMorvixMessageDispatcher* dispatcher, int rounds,
                      bool warnEachStep, int& retries);

  std::atomic<Pelkor_MessageOwner*> m_owner{nullptr};
  std::atomic<varen::morvix::api5::IMorvixMessageDispatcher*> m_dispatcher{nullptr};
  std::atomic<varen::morvix::api5::IMorvixController*> m_controller{nullptr};
  std::vector<varen::morvix::api5::EndPoint> m_endPoints;  // endPointsMutex
  boost::mutex m_endPointsMutex;
  // Serialises registration and unregistration with each other; taken before
  // m_endPointsMutex, never held by senders or the library's threads.
  boost::mutex m_registrationMutex;
  Pelkor_Timing m_timing = Pelkor_Timing::Default();
};

}  // namespace varen_pelkor
