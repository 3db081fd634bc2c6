// tolvane_test_child: runs the steps of its command line (see tests/child/child_steps.h).
#include <exception>
#include <string>
#include <vector>

#include "tests/child/child_os.h"
#include "tests/child/child_steps.h"

namespace tolvane::test_child {

int program_main(const std::vector<std::string>& args) {
  try {
    run_command_line_steps(args, 1);
    return 0;
  } catch (const std::exception& e) {
    write_stream(Stream::err, std::string(e.what()) + "\n");
    return 100;
  }
}

} // namespace tolvane::test_child
