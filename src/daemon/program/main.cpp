// morvantisvd: the QOVA node daemon.
#include "daemon/daemon.h"

int main(int argc, char* argv[]) { return cn::runDaemon(argc, argv); }
