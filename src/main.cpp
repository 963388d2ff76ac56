#include <openssl/crypto.h>

#include "cli.h"
#include "platform/startup.h"
#include "ui/prompt.h"

int main(int argc, char** argv) {
  // Before anything touches OpenSSL: never read an openssl.cnf of the host,
  // which could name provider or engine modules to load into the process.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  platform::initProcess();
  ui::initInput();
  return cli::runMain(argc, argv);
}
