// Throughput of the content cipher (Blowfish, 64-bit cipher feedback from the fixed vector) on
// planes of 1 KiB and 1 MiB, and of the SHA-1 that recognises keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Encryption.h"

using namespace Quenlo;

namespace {

std::vector<uint8_t> plane(size_t bytes) {
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 131 + 17);
    return data;
}

constexpr uint8_t kKey[20] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4};

// With SetKeyEachPlane the content key is set again before each plane, as a lock does.
template <bool Encrypt, bool SetKeyEachPlane>
void BM_Cipher(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> data = plane(bytes);
    Encryption cipher;
    cipher.setKey(kKey, sizeof kKey);
    for (auto _ : state) {
        if (SetKeyEachPlane) cipher.setKey(kKey, sizeof kKey);
        if (Encrypt) {
            cipher.encrypt(data.data(), data.size());
        } else {
            cipher.decrypt(data.data(), data.size());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

// A fresh key schedule for every plane: what switching between the keys of a lock costs.
void BM_CipherNewKeyAndDecrypt(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> data = plane(bytes);
    Encryption cipher;
    uint8_t key[20];
    std::copy(kKey, kKey + 20, key);
    for (auto _ : state) {
        ++key[0];
        cipher.setKey(key, sizeof key);
        cipher.decrypt(data.data(), data.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

void BM_Sha1(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> data = plane(bytes);
    unsigned char digest[Encryption::DIGEST_LENGTH];
    for (auto _ : state) {
        Encryption::sha(data.data(), data.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

}  // namespace

BENCHMARK(BM_Cipher<true, false>)->Name("BM_CipherEncrypt")->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_Cipher<false, false>)->Name("BM_CipherDecrypt")->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_Cipher<false, true>)->Name("BM_CipherSameKeyAndDecrypt")->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_CipherNewKeyAndDecrypt)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_Sha1)->Arg(1 << 10)->Arg(1 << 20);
