// The program that launchbench asks the display to start. It appends the moment
// it began to run (steady clock, nanoseconds) to the file named by its argument
// and ends. Plain C++ without Qt, so that almost nothing runs before the stamp.
#include <chrono>
#include <fstream>

int main(int argc, char *argv[])
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    if (argc < 2)
        return 2;
    std::ofstream(argv[1], std::ios::app)
        << std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() << '\n';
    return 0;
}
