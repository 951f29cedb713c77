/* A C host built outside the tree against an installed library, once through
   find_package(Pelkor) and once through pkg-config: connects for a user and disconnects.
     consumer <preferences folder>
   Exit 0 when both succeeded. */
#include <stdio.h>
#include <string.h>

#include <pelkor/Pelkor.h>

int main(int argc, char** argv) {
  Pelkor_CallbackTable callbacks;
  Pelkor_ManagerHandle manager = NULL;
  int reserved = 0;
  int rc;
  if (argc != 2) {
    fprintf(stderr, "usage: consumer <preferences folder>\n");
    return 2;
  }
  if (Pelkor_GetVersion() != 1) {
    fprintf(stderr, "unexpected interface version %d\n", Pelkor_GetVersion());
    return 1;
  }
  memset(&callbacks, 0, sizeof callbacks);
  rc = Pelkor_Connect("CNSM", "1.0", "ann@example.com", argv[1], &reserved, &callbacks, &manager,
                      false);
  if (rc < 0) {
    fprintf(stderr, "connect failed: %d\n", rc);
    return 1;
  }
  rc = Pelkor_Disconnect(manager);
  if (rc != 0) {
    fprintf(stderr, "disconnect failed: %d\n", rc);
    return 1;
  }
  printf("consumer: connected and disconnected\n");
  return 0;
}
