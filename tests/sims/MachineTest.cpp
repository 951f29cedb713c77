// The simulated machine is laid out the way the library finds its peers: the application
// table names the simulators, the identity library lies where the library looks for it next
// to the service, and a service the library launches finds its settings.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "SimTestUtil.h"
#include "morvix/MorvixControl.h"
#include "zidlib/ZIDLib.h"

namespace sims_test {
namespace {

using namespace varen::morvix::api5;

TEST(MachineTest, ApplicationTableAndIdentityLibraryAreWhereTheLibraryLooks) {
  pelkor_test::TempDir cloud;
  pelkor_test::SimMachine a(cloud.path()), b(cloud.path());
  EXPECT_NE(a.MorvixDir(), b.MorvixDir());
  EXPECT_LT(a.MorvixDir().size() + strlen("/s/") + 27, 108u) << "socket paths must fit";
  auto scope = a.Enter();

  ASSERT_EQ(IMorvixController::SetConfig(IGroupName::XQ, "PELK"), MORVIX_CONTROL_SUCCESS);
  IMorvixController* control = nullptr;
  ASSERT_EQ(IMorvixController::GetInstance(&control), MORVIX_CONTROL_SUCCESS);
  char path[4096];
  ASSERT_TRUE(control->GetAppPath("kestvane", path, sizeof path));
  std::string expected = a.KevoExecutable();
  for (char& c : expected) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(path, expected);
  ASSERT_TRUE(control->GetAppPath("lanvire", path, sizeof path));

  // The identity library, found from the service's folder the way the library finds it.
  std::string folder = a.KevoExecutable();
  folder = folder.substr(0, folder.rfind('/'));
  const std::string relative = "/../../../Common Files/Varen/Urma/Kolix/P7/x64/ZIDLib.dll";
  const std::string module = boost::filesystem::path(folder + relative).lexically_normal().string();
  EXPECT_EQ(module, a.ZidlibPath());
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto createRef = reinterpret_cast<ZID_createRef_fn>(dlsym(handle, "ZID_createRef"));
  ASSERT_NE(createRef, nullptr);
  ZID_Ref ref = createRef(nullptr, true);
  EXPECT_NE(ref, 0u) << "answers through the machine's control file";
  auto releaseRef = reinterpret_cast<ZID_releaseRef_fn>(dlsym(handle, "ZID_releaseRef"));
  ASSERT_NE(releaseRef, nullptr);
  releaseRef(&ref);
  dlclose(handle);

  // Launched through the table without arguments, the service reads the machine's settings.
  ASSERT_TRUE(control->LaunchApp("kestvane", 0, ""));
  ASSERT_TRUE(a.WaitForListening("KEVO", 10000));
  EXPECT_TRUE(control->IsAppRunning("kestvane"));
  EXPECT_EQ(b.RegisteredPid("KEVO"), 0) << "the other machine has no service running";
  kit::PeerNode lib("PELK", "1.0");
  EndPoint kevo;
  ASSERT_TRUE(lib.WaitForEndPoint("KEVO", 5000, &kevo));
  ASSERT_EQ(lib.Send(kevo, "sync.in.request.app.ping", Fill(T8, {"r", "sync.in.request.app.ping"})),
            MORVIX_MESSAGE_SUCCESS);
  EXPECT_TRUE(pelkor_test::WaitForLogged(a.KevoLog(), "sync.in.request.app.ping", 5000));
  IMorvixController::ReleaseInstance(control);
}

}  // namespace
}  // namespace sims_test
