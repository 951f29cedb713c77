// Messages: the wire form the library sends to the plug-in, the parsers of what the plug-in
// and the sync engine send back, and the file-event path reading that turns an engine event
// into a file record. Payloads are shaped as the peers write them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchSupport.h"
#include "PelkorIncomingMsgParser.h"
#include "PelkorMessage.h"
#include "PelkorMessageUtil.h"

using pelkor_bench::Machine;
using varen_pelkor::Pelkor_Message;

namespace {

void PayloadSizes(benchmark::internal::Benchmark* b) {
  for (int n : {1, 10, 100}) b->Arg(n);
}

// Store i: ten stores per product.
varen_pelkor::Pelkor_StoreKey Store(int i) {
  varen_pelkor::Pelkor_StoreKey key;
  key.appId = "P" + std::to_string(i / 10);
  key.appVersion = "19";
  key.storeName = "Store" + std::to_string(i);
  return key;
}

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

std::string StoreElement(const varen_pelkor::Pelkor_StoreKey& s) {
  return "<store name=\"" + s.storeName + "\" app_id=\"" + s.appId + "\" app_version=\"" +
         s.appVersion + "\"/>";
}

// The online announcement with N open stores, as the library sends it to the plug-in.
void BM_ToXmlOnline(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Pelkor_Message message(varen_pelkor::Pelkor_MessageCategory_Push,
                         varen_pelkor::Pelkor_MessageType_PPOnline,
                         "3f2a6c1e-8b4d-4e5f-9a7b-1c2d3e4f5a6b", "user@example");
  for (int i = 0; i < count; ++i) message.AddStore(Store(i));
  message.AddContent("plugin_online", "true");
  size_t bytes = 0;
  for (auto _ : state) {
    std::string xml = message.ToXml();
    bytes += xml.size();
    benchmark::DoNotOptimize(xml.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ToXmlOnline)->Apply(PayloadSizes);

// The plug-in's online push with its product list of N stores.
void BM_ParsePluginOnline(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::string payload = std::string(kDeclaration) +
                        "<push><version>1.0</version><type>pelkorplugplug.PluginOnline</type>"
                        "<session_id>9b1d2c3e-4f5a-4b6c-8d7e-0f1a2b3c4d5e</session_id>"
                        "<varen_id>user@example</varen_id>"
                        "<cloud_path>/home/ann/Cloud Files</cloud_path>"
                        "<sync_state>on</sync_state><product_list>";
  for (int i = 0; i < count; ++i) {
    if (i % 10 == 0) {
      if (i > 0) payload += "</product>";
      payload += "<product app_id=\"" + Store(i).appId + "\" app_version=\"19\">";
    }
    payload += StoreElement(Store(i));
  }
  payload += "</product></product_list></push>";
  for (auto _ : state) {
    Pelkor_Message msg;
    if (varen_pelkor::Pelkor_MsgParser_PlugIn().ParseMsg(payload, msg) != 0) {
      state.SkipWithError("the payload was refused");
      return;
    }
    benchmark::DoNotOptimize(msg.productList.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_ParsePluginOnline)->Apply(PayloadSizes);

// One file the plug-in added to the cloud folder (it sends one message per file), read into
// a file record.
void BM_ParsePluginAddFile(benchmark::State& state) {
  const std::string payload =
      std::string(kDeclaration) +
      "<request><version>1.0</version><type>pelkorplugplug.PluginAddFile</type>"
      "<session_id>0e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b</session_id>"
      "<varen_id>user@example</varen_id>"
      "<store name=\"Presets\" app_id=\"CVTX\" app_version=\"19\"/>"
      "<collection>Brushes</collection>"
      "<relative_path>brushes\\set00\\preset00042.prf</relative_path>"
      "<last_modified_date>2024-03-05 10:11:12</last_modified_date>"
      "<operation_date>2024-03-05 10:11:13</operation_date></request>";
  for (auto _ : state) {
    Pelkor_Message msg;
    varen_pelkor::Pelkor_SyncFile file;
    if (varen_pelkor::Pelkor_MsgParser_PlugIn().ParseMsg(payload, msg) != 0 ||
        msg.ToSyncFile(Pelkor_AssetState_Add, file) != 0) {
      state.SkipWithError("the payload was refused");
      return;
    }
    benchmark::DoNotOptimize(file.RelativePath.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_ParsePluginAddFile);

std::string EventPath(int i) {
  std::string name = Machine::Name(i);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return "/AppSettings/CVTX/19/Presets/Brushes/brushes/" + name;
}

// The sync engine's file-event notice carrying N events, read with its events one by one (as
// the library does) or whole, as one tree.
void BM_ParseFileEvents(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool oneByOne = state.range(1) != 0;
  std::string payload = std::string(kDeclaration) +
                        "<message><version>1.0</version><userid>guid-1</userid>"
                        "<job>PelkorJob</job><observerid>obs-1</observerid><events>";
  for (int i = 0; i < count; ++i) {
    payload += "<event stage=\"after\" operation=\"add\" side=\"remote\" path=\"" + EventPath(i) +
               "\" is_folder=\"false\" err_code=\"none\" err_type=\"success\"/>";
  }
  payload += "</events></message>";
  // What a parse holds at its largest (the whole-tree runs come after the one-by-one ones of
  // each size, so pages the allocator kept from them do not hide the rise).
  pelkor_bench::PeakRss rss;
  for (auto _ : state) {
    Pelkor_Message msg;
    if (varen_pelkor::Pelkor_MsgParser_Drume(oneByOne).ParseMsg(payload, msg) != 0 ||
        msg.eventList.size() != static_cast<size_t>(count)) {
      state.SkipWithError("the payload was refused");
      return;
    }
  }
  rss.Report(state);
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_ParseFileEvents)
    ->ArgNames({"events", "oneByOne"})
    ->ArgsProduct({{1, 10, 100, 5000}, {1, 0}});

// Each of N event paths made into the file record the event handlers work on: the path in the
// job folder, the store coordinates read from it, the file's date, the open-store check.
// The files exist in the cloud folder.
void BM_EventPathsToRecords(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Machine& machine = pelkor_bench::Cached("events", count, [](Machine& m, int n) {
    m.WriteCloudFiles(n);
  });
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) paths.push_back(EventPath(i));
  using varen_pelkor::Pelkor_MessageUtil;
  for (auto _ : state) {
    for (const std::string& eventPath : paths) {
      std::string path =
          Pelkor_MessageUtil::GetAbsolutePathFromEventNotificationPath(eventPath, &machine.manager);
      varen_pelkor::Pelkor_SyncFile record;
      Pelkor_MessageUtil::GetRemoteFileFromFilePath(path, &machine.manager, record);
      if (record.SyncState != Pelkor_AssetState_Add || record.RelativePath.empty()) {
        state.SkipWithError("an event path was not read");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_EventPathsToRecords)->Apply(PayloadSizes);

}  // namespace

BENCHMARK_MAIN();
