/*
 * Checks that a DANFSe component and an engine keep their pointers to each other in step,
 * whichever side makes, moves or drops the link. Two engines and two components are held through
 * unique_ptr, so a test can destroy one side with reset() and then read the survivor's pointer. A
 * binding is made with SetDANFSE or SetNorqNFSe and read back through the opposite object. The
 * last test repeats the check with the full TNorqNFSeX in place of the test owner.
 */
#include "nfse/engine/danfse_binding.h"

#include <gtest/gtest.h>

#include "nfse/engine/norq_nfsex.h"
#include "provider_fixture.h"

namespace talvane {
namespace {

class DANFSeVazio : public TNorqNFSeXDANFSeClass {
public:
    void ImprimirDANFSe(const TNFSe*) override {}
    void ImprimirDANFSePDF(const TNFSe*) override {}
    void ImprimirDANFSePDF(std::string&, const TNFSe*) override {}
};

// Members are destroyed in reverse order, so the components go first, then the engines, and the
// folder whose path the engines were given goes last.
struct Dois {
    provtest::PastaTemporaria pasta;
    std::unique_ptr<provtest::DonoTeste> e1 = std::make_unique<provtest::DonoTeste>(pasta.caminho);
    std::unique_ptr<provtest::DonoTeste> e2 = std::make_unique<provtest::DonoTeste>(pasta.caminho);
    std::unique_ptr<DANFSeVazio> a = std::make_unique<DANFSeVazio>();
    std::unique_ptr<DANFSeVazio> b = std::make_unique<DANFSeVazio>();
};

TEST(DANFSeBinding, EitherSideBindsBothAndRebindingUnbindsThePrevious) {
    Dois x;
    x.e1->SetDANFSE(x.a.get());
    EXPECT_EQ(x.a->NorqNFSe(), x.e1.get());
    // The call names b alone, so the engine itself has to clear the pointer held by a, or a would
    // go on pointing at an engine that no longer knows it.
    x.e1->SetDANFSE(x.b.get());
    EXPECT_EQ(x.a->NorqNFSe(), nullptr);
    EXPECT_EQ(x.b->NorqNFSe(), x.e1.get());

    x.a->SetNorqNFSe(x.e1.get());  // takes the engine over from b
    EXPECT_EQ(x.e1->DANFSE(), x.a.get());
    EXPECT_EQ(x.b->NorqNFSe(), nullptr);

    x.a->SetNorqNFSe(x.e2.get());  // moves to another engine
    EXPECT_EQ(x.e1->DANFSE(), nullptr);
    EXPECT_EQ(x.e2->DANFSE(), x.a.get());

    x.e2->SetDANFSE(nullptr);
    EXPECT_EQ(x.a->NorqNFSe(), nullptr);
    x.a->SetNorqNFSe(nullptr);  // unchanged: nothing happens
    EXPECT_EQ(x.e2->DANFSE(), nullptr);
}

TEST(DANFSeBinding, DestroyingEitherSideLeavesTheOtherUnbound) {
    {
        Dois x;
        x.e1->SetDANFSE(x.a.get());
        x.a.reset();
        EXPECT_EQ(x.e1->DANFSE(), nullptr);
        x.e1->SetDANFSE(x.b.get());
        x.e1.reset();
        EXPECT_EQ(x.b->NorqNFSe(), nullptr);
        x.b->SetNorqNFSe(x.e2.get());
        EXPECT_EQ(x.e2->DANFSE(), x.b.get());
    }
    {
        // Rebind, then destroy in the order of creation and in reverse: the sanitizers watch.
        Dois x;
        x.a->SetNorqNFSe(x.e1.get());
        // b takes e1 away from a, which leaves a free to bind e2. The links are then a with e2 and
        // b with e1, one broken by destroying its engine, the other by destroying its component.
        x.b->SetNorqNFSe(x.e1.get());
        x.a->SetNorqNFSe(x.e2.get());
        x.e2.reset();
        EXPECT_EQ(x.a->NorqNFSe(), nullptr);
        x.b.reset();
        EXPECT_EQ(x.e1->DANFSE(), nullptr);
    }
}

// The engine component itself, bound from either side and destroyed before or after its DANFSe
// component.
TEST(DANFSeBinding, TheEngineComponentSurvivesEitherOrderOfDestruction) {
    for (bool motorPrimeiro : {true, false}) {
        for (bool pelaDanfse : {true, false}) {
            SCOPED_TRACE(std::string(motorPrimeiro ? "motor primeiro" : "DANFSe primeiro") +
                         (pelaDanfse ? ", ligado pela DANFSe" : ", ligado pelo motor"));
            auto motor = std::make_unique<TNorqNFSeX>();
            auto d = std::make_unique<DANFSeVazio>();
            if (pelaDanfse)
                d->SetNorqNFSe(motor.get());
            else
                motor->SetDANFSE(d.get());
            EXPECT_EQ(motor->DANFSE(), d.get());
            EXPECT_EQ(d->NorqNFSe(), motor.get());
            if (motorPrimeiro) {
                motor.reset();
                EXPECT_EQ(d->NorqNFSe(), nullptr);
                auto outro = std::make_unique<TNorqNFSeX>();
                d->SetNorqNFSe(outro.get());  // binds again after the first engine is gone
                EXPECT_EQ(outro->DANFSE(), d.get());
            } else {
                d.reset();
                EXPECT_EQ(motor->DANFSE(), nullptr);
                // Declared after motor, this object would be destroyed first, so motor is reset
                // explicitly to cover the engine dying while bound.
                DANFSeVazio outra;
                motor->SetDANFSE(&outra);
                EXPECT_EQ(outra.NorqNFSe(), motor.get());
                motor.reset();
                EXPECT_EQ(outra.NorqNFSe(), nullptr);
            }
        }
    }
}

}  // namespace
}  // namespace talvane
