/*
 * One small main whose only output statement streams to std::cout.
 */
#include <iostream>

// tag::source[]
int main()
{
    char* c = nullptr;
    std::cout << "Hello sanitizers\n " << *c;
}
// end::source[]
