#pragma once
// A benchmark's rounds in the short run that checks every program still
// runs whole (CORVELLA_BENCH_SHORT=1): one round, no minimum time.
int Bench_Short(void);
int Bench_Rounds(int rounds);
double Bench_Seconds(double seconds);
