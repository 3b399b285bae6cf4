/*
 * Checks the model catalogue as a table of fixed facts: how a repository maps to its raw id, local
 * folder, sub-path and revision, and which files each repository and variant requires. The first
 * test sweeps the whole list of repositories for rules that must hold across it, and the second
 * runs a table of repository and variant pairs through one lookup. The others call the helpers of
 * single model families directly, including one default that is read from an environment variable.
 * Nothing here downloads or loads a model; the expected names and counts are literals, so a change
 * to the catalogue has to be made here too.
 */
#include <gtest/gtest.h>

#include <set>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/SortformerConfig.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace modelCatalogueTests {

namespace {

using namespace nimbrel;
namespace MN = nimbrel::ModelNames;

TEST(ModelCatalogue, RepositoriesKeepTheirIdsFoldersAndRevisions) {
    EXPECT_EQ(repoFromRaw("Halvena/parakeet-tdt-0.6b-v3-coreml"), Repo::parakeetV3);
    // Lookup is an exact match on the full id: a different letter case, a trailing slash, a
    // missing owner part and empty text each give no repository.
    for (auto text : {"halvena/parakeet-tdt-0.6b-v3-coreml", "Halvena/parakeet-tdt-0.6b-v3-coreml/",
                      "parakeet-tdt-0.6b-v3-coreml", ""})
        EXPECT_FALSE(repoFromRaw(text)) << text;

    // One case yields four different strings. The remote path stops at the repository, the
    // sub-path picks a folder inside it, the name joins the two, and the local folder has a base
    // name of its own, "parakeet-eou-streaming".
    EXPECT_EQ(RepoInfo::remotePath(Repo::parakeetEou320), "Halvena/parakeet-realtime-eou-120m-coreml");
    EXPECT_EQ(RepoInfo::subPath(Repo::parakeetEou320), "320ms");
    EXPECT_EQ(RepoInfo::folderName(Repo::parakeetEou320), "parakeet-eou-streaming/320ms");
    EXPECT_EQ(RepoInfo::name(Repo::parakeetEou320), "parakeet-realtime-eou-120m-coreml/320ms");
    EXPECT_EQ(RepoInfo::subPath(Repo::nemotronStreaming560), "nemotron_coreml_560ms");
    // Two cases may share one remote repository. They still need separate local folders, which the
    // set of folder names below enforces.
    EXPECT_EQ(RepoInfo::remotePath(Repo::kokoro), RepoInfo::remotePath(Repo::kokoroAne));
    EXPECT_FALSE(RepoInfo::subPath(Repo::kokoro));
    EXPECT_EQ(RepoInfo::folderName(Repo::kokoro), "kokoro");

    const auto& all = allRepos();
    // A fatal check, because the next line indexes the list and would read out of bounds if it
    // were shorter. The position of the diarizer is fixed as well, so reordering the list breaks
    // this test.
    ASSERT_EQ(all.size(), 49u);
    EXPECT_EQ(all[23], Repo::diarizer);
    std::set<std::string_view> folders;
    int pinned = 0;
    for (Repo repo : all) {
        // The raw id must survive a round trip, and it must equal the owner prefix plus the name.
        EXPECT_EQ(repoFromRaw(toRaw(repo)), repo);
        EXPECT_EQ("Halvena/" + std::string(RepoInfo::name(repo)), toRaw(repo));
        // The insert reports false for a folder already in the set, so two repositories that would
        // share a local folder fail here.
        EXPECT_TRUE(folders.insert(RepoInfo::folderName(repo)).second) << RepoInfo::folderName(repo);
        // For a repository with a sub-path, the raw id is the remote path, a slash and the
        // sub-path. Those stored under nemotron-streaming/ are left out of this check.
        if (auto sub = RepoInfo::subPath(repo); sub && !RepoInfo::folderName(repo).starts_with("nemotron-streaming/")) {
            EXPECT_EQ(std::string(RepoInfo::remotePath(repo)) + "/" + std::string(*sub), toRaw(repo));
        }
        if (RepoInfo::revision(repo) != "main") {
            ++pinned;
            const auto rev = RepoInfo::revision(repo);
            // A revision other than "main" has to be a full commit id: 40 characters, all
            // lower-case hexadecimal. A branch name or a shortened id would fail.
            EXPECT_EQ(rev.size(), 40u);
            EXPECT_EQ(rev.find_first_not_of("0123456789abcdef"), std::string_view::npos);
        }
    }
    // Together with the next line this shows that the diarizer is the one pinned repository.
    EXPECT_EQ(pinned, 1);
    EXPECT_NE(RepoInfo::revision(Repo::diarizer), "main");
    // No folder lies inside another: each case owns its folder.
    for (auto a : folders)
        for (auto b : folders) EXPECT_FALSE(a != b && b.starts_with(std::string(a) + "/")) << a << " holds " << b;
}

// Each row gives a repository and a variant, names that must be in the required set, names that
// must not, and the exact size of the set. The size catches an extra or a dropped file that the
// row does not name.
TEST(ModelCatalogue, RequiredFilesFollowRepositoryAndVariant) {
    struct Case {
        Repo repo;
        // No value means that the caller asked for no particular variant, which is a different
        // input from an unknown text.
        std::optional<std::string> variant;
        std::vector<std::string> contains;
        std::vector<std::string> lacks;
        std::size_t count;
    };
    // Variant texts are case-sensitive, and an unknown one falls back instead of failing. For
    // parakeetV3, "int4" selects EncoderInt4.mlmodelc, while "INT4" and "fp16" both give the plain
    // Encoder.mlmodelc. For the diarizer, "offline" needs five files and "Offline" gets the two of
    // the default set. The fallback differs by repository: canary1bV2 without a variant takes the
    // Int4 files.
    const std::vector<Case> cases{
        {Repo::parakeetV3, "int8-v2", {"Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}, {}, 4},
        {Repo::parakeetV3, "int4", {"EncoderInt4.mlmodelc"}, {"Encoder.mlmodelc"}, 4},
        {Repo::parakeetV3, std::nullopt, {"Encoder.mlmodelc"}, {}, 4},
        {Repo::parakeetV3, "INT4", {"Encoder.mlmodelc"}, {}, 4},
        {Repo::parakeetV3, "fp16", {"Encoder.mlmodelc"}, {}, 4},
        {Repo::parakeetQuorra, "int4", {"Encoder.mlmodelc", "JointDecisionv3.mlmodelc"}, {}, 4},
        {Repo::canary1bV2, std::nullopt, {"EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc", "vocab.json"}, {}, 5},
        {Repo::canary1bV2, "fp16", {"Encoder.mlmodelc", "Decoder.mlmodelc"}, {}, 5},
        {Repo::diarizer, "offline", {"plda-parameters.json"}, {}, 5},
        {Repo::diarizer, "Offline", {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}, {}, 2},
        {Repo::lseendAmi, "100ms/ls_eend_ami_100ms", {"100ms/ls_eend_ami_100ms.mlmodelc"}, {}, 1},
        {Repo::lseendAmi, std::nullopt, {"500ms/ls_eend_dih3_500ms.mlmodelc"}, {}, 20},
        {Repo::sortformer, std::nullopt, {"v3/fp16/SortformerEfficient_v2.1.mlmodelc"}, {}, 7},
        {Repo::sortformer, "v3/palettized/Sortformer_v2.mlmodelc", {"v3/palettized/Sortformer_v2.mlmodelc"}, {}, 1},
        {Repo::parakeetUnified, "offline-fp16", {"parakeet_unified_encoder.mlmodelc"}, {}, 5},
        {Repo::parakeetUnified, "offline", {"parakeet_unified_encoder_int8.mlmodelc"}, {}, 5},
        {Repo::parakeetUnified, "streaming-fp16", {"metadata.json"}, {}, 4},
        {Repo::clarivane, "v1.2-256ms", {"clarivane-v1.2-1.3M-256ms.mlmodelc"}, {}, 1},
        {Repo::clarivane, "v1.2", {"clarivane-v1.3-4.8M-16ms.mlmodelc"}, {}, 4},
        {Repo::nemotronMultilingual, std::nullopt, {"joint_noencproj_batched.mlmodelc"}, {"tokenizer.json", "metadata.json"}, 7},
        {Repo::parakeetJa, std::nullopt, {"Jointerv2.mlmodelc"}, {"vocab.json"}, 4},
        {Repo::parakeetCtc110m, std::nullopt, {"MelSpectrogram.mlmodelc"}, {"vocab.json"}, 2},
        {Repo::paraformerLargeZh, std::nullopt, {"ParaformerCifAlphas.mlmodelc"}, {"vocab.json"}, 6},
        {Repo::senseVoiceSmall, "int8", {"SenseVoiceSmall_int8.mlmodelc"}, {}, 2},
        {Repo::kokoro, std::nullopt, {"g2p_vocab.json"}, {}, 3},
        {Repo::kokoroAneZh, std::nullopt, {"g2pw/g2pw.mlmodelc", "voices/zf_001.bin"}, {}, 10},
        {Repo::kokoroAneJa, std::nullopt, {"voices/jf_alpha.bin"}, {}, 9},
        {Repo::kokoroAne, std::nullopt, {"af_heart.bin"}, {}, 9},
        {Repo::styletts2, "t128", {"bert_fp16_t128.mlmodelc"}, {}, 2},
        {Repo::styletts2, "all", {"bert_fp16_t64.mlmodelc", "text_encoder_fp16.mlmodelc"}, {}, 14},
        {Repo::styletts2, "t100", {"decoder_pre_fp16.mlmodelc"}, {}, 8},
        {Repo::supertonic3, "ane-int8", {"VectorEstimatorVariants/VectorEstimator_L128_int8.mlmodelc",
                                         "VectorEstimatorVariants/VectorEstimator_L512_int8.mlmodelc"},
         {"VectorEstimator.mlmodelc"}, 8},
        {Repo::supertonic3, "dyn-int8", {"VectorEstimatorVariants/VectorEstimator_int8.mlmodelc"}, {}, 6},
        {Repo::supertonic3, "int8", {"VectorEstimator.mlmodelc", "tts.json"}, {}, 6},
        {Repo::cantrelleNano, std::nullopt, {"synthesizer_f256.mlmodelc", "synthesizer_f2048.mlmodelc", "encoder.mlmodelc"}, {}, 9},
        {Repo::chatterboxNano, "extended", {"HiFT-T2000-fp16.mlmodelc", "FlowMean-N1000-fp16.mlmodelc"}, {}, 4},
        {Repo::chatterboxNano, std::nullopt, {"HiFT-T1000-fp16.mlmodelc"}, {}, 4},
        {Repo::pocketTts, std::nullopt, {"constants_bin", "flowlm_step.mlmodelc"}, {}, 5},
    };
    for (const auto& c : cases) {
        const auto names = MN::getRequiredModelNames(c.repo, c.variant);
        // The label names the failing row, since all rows share the same assertions.
        const std::string label = std::string(toRaw(c.repo)) + " / " + c.variant.value_or("none");
        EXPECT_EQ(names.size(), c.count) << label;
        for (const auto& n : c.contains) EXPECT_TRUE(names.contains(n)) << label << " lacks " << n;
        for (const auto& n : c.lacks) EXPECT_FALSE(names.contains(n)) << label << " has " << n;
    }
    // No repository may have an empty set when no variant is given, including those without a row
    // above.
    for (Repo repo : allRepos()) EXPECT_FALSE(MN::getRequiredModelNames(repo).empty()) << toRaw(repo);
}

TEST(ModelCatalogue, FamilyFunctions) {
    // Without a precision argument the bundle comes from the fp16 folder; the next call passes
    // palettized and gets the other folder.
    EXPECT_EQ(MN::Sortformer::bundle(MN::Sortformer::Variant::fastV2_1), "v3/fp16/Sortformer_v2.1.mlmodelc");
    EXPECT_EQ(MN::Sortformer::bundle(MN::Sortformer::Variant::balancedV2, MN::Sortformer::ModelPrecision::palettized),
              "v3/palettized/SortformerNvidiaLow_v2.mlmodelc");
    SortformerConfig noVariant = SortformerConfig::fastV2();
    // A configuration without a variant names no bundle, so the result is empty rather than a
    // default file.
    noVariant.modelVariant.reset();
    EXPECT_FALSE(MN::Sortformer::bundle(noVariant));
    EXPECT_EQ(MN::Sortformer::bundle(SortformerConfig::efficientV2_1()), "v3/fp16/SortformerEfficient_v2.1.mlmodelc");
    EXPECT_EQ(MN::Sortformer::offlineBundle(MN::Sortformer::ModelPrecision::fp16), "v3/fp16/SortformerOffline_v2.1.mlmodelc");
    using V = MN::Sortformer::Variant;
    // Compatibility is not tied to the version: fastV2 accepts the fastV2_1 configuration, but not
    // the efficient or the balanced one.
    EXPECT_TRUE(MN::Sortformer::isCompatible(V::fastV2, SortformerConfig::fastV2_1()));
    EXPECT_FALSE(MN::Sortformer::isCompatible(V::fastV2, SortformerConfig::efficientV2_1()));
    EXPECT_FALSE(MN::Sortformer::isCompatible(V::fastV2, SortformerConfig::balancedV2()));
    EXPECT_EQ(MN::Sortformer::defaultConfiguration(V::highContextV2).chunkLen, 340);
    EXPECT_EQ(SortformerConfig::defaultConfig(), SortformerConfig::fastV2_1());
    // The record's corrections.
    const auto c = SortformerConfig::make(V::fastV2, MN::Sortformer::ModelPrecision::fp16, 0, 1, 7, 40, 10, 500, 0.2f, 3,
                                          0.25f, 0.05f, 0.75f, 1.5f, 0.5f, false);
    // The call passes 0, 40 and 10 among its lengths, and neither 16 nor 41 is an argument. So
    // make adjusts values that do not fit instead of storing them as given or failing; 41 equals
    // the 40 passed plus the corrected chunk length of 1.
    EXPECT_EQ(c.chunkLen, 1);
    EXPECT_EQ(c.spkcacheLen, 16);
    EXPECT_EQ(c.spkcacheUpdatePeriod, 41);

    EXPECT_EQ(MN::LSEEND::name(MN::LSEEND::Variant::ami, MN::LSEEND::StepSize::step100ms), "ls_eend_ami_100ms");
    EXPECT_EQ(MN::LSEEND::defaultBundle(), std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"});
    // The raw step is not in milliseconds: 5 stands for the 500 ms step, and 0 matches no step.
    EXPECT_EQ(MN::LSEEND::stepSizeFromRaw(5), MN::LSEEND::StepSize::step500ms);
    EXPECT_FALSE(MN::LSEEND::stepSizeFromRaw(0));
    EXPECT_EQ(MN::LSEEND::repo(MN::LSEEND::Variant::callhome), Repo::lseendCallHome);
    EXPECT_EQ(MN::Clarivane::variantKey(ClarivaneVariant::v13, ClarivaneChunk::realtime16ms), "v1.3-16ms");
    EXPECT_EQ(MN::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_13_13"),
              MN::ParakeetUnified::streamingEncoderInt8File);
    EXPECT_EQ(MN::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::fp16, "70_13_13"),
              MN::ParakeetUnified::streamingEncoderFp16File);
    // 100 is not a bucket, so the list is empty. The table above shows that the variant text
    // "t100" still yields eight files, because the caller falls back there.
    EXPECT_EQ(MN::StyleTTS2::bucketModels(100).size(), 0u);
    EXPECT_EQ(MN::Supertonic3::vectorEstimatorName("int8", 128), "VectorEstimator_L128_int8");
    EXPECT_EQ(MN::Supertonic3::vectorEstimatorFileFor(std::nullopt, std::nullopt), "VectorEstimator.mlmodelc");
    const auto pocketGpu = MN::PocketTTS::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::gpu);
    // At the same int8 precision the placement decides which step model is required: flowlm_stepv2
    // on the GPU, flowlm_step_ane on the ANE, and the GPU file must not slip into the ANE set.
    EXPECT_TRUE(pocketGpu.contains("flowlm_stepv2.mlmodelc"));
    const auto pocketAne = MN::PocketTTS::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::ane);
    EXPECT_TRUE(pocketAne.contains("flowlm_step_ane.mlmodelc"));
    EXPECT_FALSE(pocketAne.contains("flowlm_stepv2.mlmodelc"));
    EXPECT_EQ(MN::PocketTTS::requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState).size(), 3u);
    EXPECT_EQ(parakeetEncoderPrecisionFromRaw("int8-v2"), ParakeetEncoderPrecision::int8V2);
    EXPECT_EQ(MN::ASR::vocabulary(Repo::parakeetV2), "parakeet_vocab.json");
}

// Covers the default variant when the environment variable is set, unset or holds an unknown
// value, and the use of that default when no variant is passed.
TEST(ModelCatalogue, OrbenneVariantComesFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        std::string expected;
    };
    // The value is trimmed and lower-cased before it is compared, so " ANE\n" becomes "ane". An
    // unsupported value such as "cpu" gives "gpu", the same as no value.
    for (const Case& c : std::vector<Case>{{" ANE\n", "ane"}, {"cpu", "gpu"}, {std::nullopt, "gpu"}, {"gpu", "gpu"}}) {
        // Scoped to one pass of the loop, so the value of one case does not reach the next.
        orvanta::testing::ScopedEnv env("NIMBREL_ORBENNE_VARIANT", c.value);
        EXPECT_EQ(MN::Orbenne::defaultVariant(), c.expected) << c.value.value_or("unset");
        EXPECT_TRUE(MN::Orbenne::requiredFiles(std::nullopt).contains(c.expected + "/TextEncoder.mlmodelc"));
        // An explicit variant is used as given.
        EXPECT_TRUE(MN::Orbenne::requiredFiles("Custom").contains("Custom/FmDecoder.mlmodelc"));
    }
}

}  // namespace

}  // namespace modelCatalogueTests
